// The board's four keys (1..4) as the host works them: a press that lasts a given guest time, a
// key held until released, any of them at once; held keys stay down through resets and power
// cycles, as a finger on the key would.
#pragma once
#include <array>
#include <cstdint>

#include "sim/ports.h"

namespace emu {

class BoardKeys {
   public:
    explicit BoardKeys(sim::Ports& ports) : ports_(ports) {}

    // Down from now for `for_ps` of guest time.
    void press(int key, uint64_t now_ps, uint64_t for_ps);
    // Down until release() (or toggle()).
    void hold(int key);
    void release(int key);
    // Held if it was up, up if it was down; true when it is now held.
    bool toggle(int key);
    bool down(int key) const;
    // Lets go of the keys whose time is up; call as guest time passes.
    void update(uint64_t now_ps);
    // Guest time at which update() next lets go of a key; UINT64_MAX when none is due.
    uint64_t next_release_ps() const;

    static bool Valid(int key) { return key >= 1 && key <= 4; }

   private:
    struct Key {
        bool down = false;
        uint64_t up_at_ps = 0;  // 0: until released
    };
    void set(int key, bool down, uint64_t up_at_ps);

    sim::Ports& ports_;
    std::array<Key, 5> keys_{};
};

}  // namespace emu

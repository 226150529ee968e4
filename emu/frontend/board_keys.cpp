/*
 * Keeps each key's state and release time and sends every change to the ports through set(); a
 * timed key comes up only when update() is called at or after its time.
 */
#include "frontend/board_keys.h"

#include <algorithm>

namespace emu {

void BoardKeys::set(int key, bool down, uint64_t up_at_ps) {
    if (!Valid(key))
        return;
    keys_[key] = {down, down ? up_at_ps : 0};
    ports_.set_key(key, down);
}

// A duration of 0 becomes 1 ps: at guest time 0 the sum would otherwise be 0, which marks a key as
// held until released.
void BoardKeys::press(int key, uint64_t now_ps, uint64_t for_ps) {
    set(key, true, now_ps + (for_ps ? for_ps : 1));
}

void BoardKeys::hold(int key) {
    set(key, true, 0);
}

void BoardKeys::release(int key) {
    set(key, false, 0);
}

bool BoardKeys::toggle(int key) {
    if (!Valid(key))
        return false;
    set(key, !keys_[key].down, 0);
    return keys_[key].down;
}

bool BoardKeys::down(int key) const {
    return Valid(key) && keys_[key].down;
}

void BoardKeys::update(uint64_t now_ps) {
    for (int key = 1; key <= 4; ++key)
        if (keys_[key].down && keys_[key].up_at_ps && now_ps >= keys_[key].up_at_ps)
            release(key);
}

uint64_t BoardKeys::next_release_ps() const {
    uint64_t soonest = UINT64_MAX;
    for (int key = 1; key <= 4; ++key)
        if (keys_[key].down && keys_[key].up_at_ps)
            soonest = std::min(soonest, keys_[key].up_at_ps);
    return soonest;
}

}  // namespace emu

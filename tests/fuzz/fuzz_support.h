// What the fuzz targets share: the simulated board the host build of the monitor runs on, set
// up once per process, with the monitor's own memory at the top of SDRAM under guard, a record
// of the SDRAM an input stored into, and the controller's receive ring.
#pragma once
#include <cstdint>
#include <vector>

#include "sim/board.h"

namespace korax_fuzz {

class Rig {
   public:
    // The monitor's memory runs from `monitor` to the end of SDRAM; it gets a pattern that
    // each input must leave alone. `trace_var`: the environment variable that asks for a trace.
    Rig(uint32_t monitor, const char* trace_var);
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    sim::Board& board() { return board_; }
    bool trace() const { return trace_; }
    uint32_t monitor() const { return monitor_; }

    // The board attached to the monitor with poll loops passing their waits in one step.
    void Attach();
    // The delay loop calibrated against a watchdog that says the loop is slow, so that delays
    // cost a few passes; what Delay(0) leaves is kept, later inputs find it calibrated.
    void CalibrateDelay();
    // A console transmitter that is always ready and sends nothing (the network targets, unless
    // tracing): the receiver's messages would otherwise cost a good part of a run in waits.
    void ConsoleAlwaysReady();

    // SDRAM stored into by this input (by board address), cleared again by ClearStored: only
    // the 4 KB pages stored into, since one input may store at both ends of the download area.
    void NoteStored(uint32_t addr, uint32_t len);
    void ClearStored();
    // The monitor's memory as the rig set it: one memcmp.
    bool MonitorIntact();

   private:
    sim::Board board_;
    uint32_t monitor_;
    std::vector<uint8_t> monitor_before_;
    static constexpr unsigned kPageShift = 12;
    std::vector<uint8_t> page_stored_;  // per page of SDRAM: stored into by this input
    std::vector<uint32_t> stored_pages_;
    bool trace_;
};

// Every frame taken from the receive ring and the status cleared, without a controller reset.
void EmptyRing(sim::Board& board);
// A record written into the ring at the page after BNRY as if the controller had stored it. The
// controller signals only what it received itself: the caller lets one real frame follow.
void PlantInRing(sim::Board& board, const std::vector<uint8_t>& rec);

}  // namespace korax_fuzz

/*
 * MakeCpu hands out a Unicorn engine tied to the caller's bus.
 */
#include "engine/engine.h"

#include "engine/unicorn_cpu.h"

namespace emu {

std::unique_ptr<Cpu> MakeCpu(CpuBus& bus) {
    return MakeUnicornCpu(bus);
}

}  // namespace emu

// The CPU engine of this build, for whoever builds a Machine (the front end, the tests, the
// benchmarks): they pass this factory and need not know which engine it makes.
#pragma once
#include <memory>

#include "engine/cpu.h"

namespace emu {

std::unique_ptr<Cpu> MakeCpu(CpuBus& bus);

}  // namespace emu

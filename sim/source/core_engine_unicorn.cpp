// The core of a build with Unicorn (GPL-2.0: linked only into the simulated
// probe and tests, never into the library or the module loader). One engine
// per call: the target memory is mapped in place, so the bytes the host
// wrote are what the core runs, and what the core stores stays behind.
#include <unicorn/unicorn.h>

#include <cstring>

#include "core_cpu.h"
#include "core_engine.h"
#include "qlx770_sim.h"

namespace qsim {
namespace {

struct CpuModel {
    const char* name;
    int model;
};
const CpuModel CPU_MODELS[] = {
    {"cortex-m0", UC_CPU_ARM_CORTEX_M0}, {"cortex-m3", UC_CPU_ARM_CORTEX_M3},
    {"cortex-m4", UC_CPU_ARM_CORTEX_M4}, {"cortex-m7", UC_CPU_ARM_CORTEX_M7},
    {"cortex-m33", UC_CPU_ARM_CORTEX_M33}, {"cortex-r5", UC_CPU_ARM_CORTEX_R5},
    {"cortex-a7", UC_CPU_ARM_CORTEX_A7}, {"cortex-a9", UC_CPU_ARM_CORTEX_A9},
};

int cpu_model(const std::string& name) {
    for (const CpuModel& m : CPU_MODELS)
        if (name == m.name) return m.model;
    return UC_CPU_ARM_CORTEX_M3;
}

// Where the cores execute without an MPU or MMU set up: an M-profile core
// below 0x40000000 (code and SRAM; peripheral, device and system space are
// execute-never), an R-profile core below 0x80000000. So the stop page
// lies below 0x40000000, where all of them execute.
const uint64_t STOP_PAGE_LIMIT = 0x40000000u;

// The highest page below the limit that no region touches.
bool find_stop_page(const TargetMemory& memory, uint32_t& page) {
    for (uint64_t candidate = STOP_PAGE_LIMIT - CORE_PAGE_SIZE; candidate > 0; candidate -= CORE_PAGE_SIZE) {
        bool free = true;
        for (const TargetMemory::Block& block : memory.blocks()) {
            const uint64_t base = block.region.base;
            const uint64_t end = base + block.region.size;
            if (candidate < end && base < candidate + CORE_PAGE_SIZE) free = false;
        }
        if (free) {
            page = static_cast<uint32_t>(candidate);
            return true;
        }
    }
    return false;
}

struct Stop {
    bool memory_fault = false;
    uint32_t address = 0;
    bool exception = false;
    uint32_t number = 0;
};

bool on_invalid_memory(uc_engine*, uc_mem_type, uint64_t address, int, int64_t, void* data) {
    Stop* stop = static_cast<Stop*>(data);
    stop->memory_fault = true;
    stop->address = static_cast<uint32_t>(address);
    return false;  // the access fails and the run ends
}

void on_interrupt(uc_engine* uc, uint32_t number, void* data) {
    Stop* stop = static_cast<Stop*>(data);
    stop->exception = true;
    stop->number = number;
    uc_emu_stop(uc);
}

uint32_t protection(uint32_t permissions) {
    uint32_t p = 0;
    if (permissions & REGION_READ) p |= UC_PROT_READ;
    if (permissions & REGION_WRITE) p |= UC_PROT_WRITE;
    if (permissions & REGION_EXECUTE) p |= UC_PROT_EXEC;
    return p;
}

class Engine {
public:
    ~Engine() {
        if (uc_) uc_close(uc_);
    }
    uc_engine* uc_ = nullptr;
};

CoreResult failed(uc_err error) { return CoreResult{QSIM_CORE_ENGINE_FAILED, static_cast<uint32_t>(error), 0}; }

// A RISC-V RV32 core: a0..a3 the arguments, ra the stop address (an
// ebreak), a0 the answer. The floating-point unit is switched on
// (mstatus.FS) so that F and D code runs.
CoreResult run_on_riscv_core(const Image& image, TargetMemory& memory, const CoreCall& call, uint32_t stop) {
    Engine engine;
    uc_err error = uc_open(UC_ARCH_RISCV, UC_MODE_RISCV32, &engine.uc_);
    if (error != UC_ERR_OK) return failed(error);
    uc_engine* uc = engine.uc_;
    for (TargetMemory::Block& block : memory.blocks())
        if ((error = uc_mem_map_ptr(uc, block.region.base, block.bytes.size(),
                                    protection(block.region.permissions), block.bytes.data())) != UC_ERR_OK)
            return failed(error);
    static const uint8_t EBREAK[4] = {0x73, 0x00, 0x10, 0x00};
    std::vector<uint8_t> stop_code(CORE_PAGE_SIZE, 0);
    std::memcpy(stop_code.data(), EBREAK, sizeof EBREAK);
    if ((error = uc_mem_map_ptr(uc, stop, CORE_PAGE_SIZE, UC_PROT_READ | UC_PROT_EXEC, stop_code.data())) !=
        UC_ERR_OK)
        return failed(error);
    const int argument_registers[MAX_CORE_ARGUMENTS] = {UC_RISCV_REG_A0, UC_RISCV_REG_A1, UC_RISCV_REG_A2,
                                                        UC_RISCV_REG_A3};
    for (uint32_t i = 0; i < MAX_CORE_ARGUMENTS; ++i) {
        uint32_t value = i < call.argument_count ? call.arguments[i] : 0;
        uc_reg_write(uc, argument_registers[i], &value);
    }
    uint32_t sp = image.stack_top, ra = stop, mstatus = 0;
    uc_reg_write(uc, UC_RISCV_REG_SP, &sp);
    uc_reg_write(uc, UC_RISCV_REG_RA, &ra);
    uc_reg_read(uc, UC_RISCV_REG_MSTATUS, &mstatus);
    mstatus |= 0x6000u;  // FS = dirty: the FPU is on
    uc_reg_write(uc, UC_RISCV_REG_MSTATUS, &mstatus);

    Stop stopped;
    uc_hook memory_hook = 0, interrupt_hook = 0;
    uc_hook_add(uc, &memory_hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(on_invalid_memory), &stopped, 1, 0);
    uc_hook_add(uc, &interrupt_hook, UC_HOOK_INTR, reinterpret_cast<void*>(on_interrupt), &stopped, 1, 0);
    error = uc_emu_start(uc, call.address, stop, 0, call.step_limit);
    uint32_t pc = 0, a0 = 0;
    uc_reg_read(uc, UC_RISCV_REG_PC, &pc);
    uc_reg_read(uc, UC_RISCV_REG_A0, &a0);
    if (stopped.memory_fault) return CoreResult{QSIM_CORE_MEMORY_FAULT, stopped.address, pc};
    if (stopped.exception) return CoreResult{QSIM_CORE_EXCEPTION, stopped.number, pc};
    if (error != UC_ERR_OK) return CoreResult{QSIM_CORE_EXCEPTION, static_cast<uint32_t>(error), pc};
    if (pc != stop) return CoreResult{QSIM_CORE_STEP_LIMIT, 0, pc};
    return CoreResult{QSIM_CORE_RETURNED, a0, pc};
}

}  // namespace

bool core_engine_available() { return true; }

CoreResult run_on_core(const Image& image, TargetMemory& memory, const CoreCall& call) {
    const CoreCpu* cpu = find_core_cpu(image.core_cpu);
    if (cpu != nullptr && cpu->riscv) {
        uint32_t stop_page = 0;
        if (!find_stop_page(memory, stop_page)) return failed(UC_ERR_MAP);
        return run_on_riscv_core(image, memory, call, stop_page);
    }
    const bool m_profile = cpu == nullptr || cpu->m_profile;
    uint32_t stop_page = 0;
    if (!find_stop_page(memory, stop_page)) return failed(UC_ERR_MAP);
    Engine engine;
    const int mode = m_profile ? UC_MODE_THUMB | UC_MODE_MCLASS : UC_MODE_ARM;
    uc_err error = uc_open(UC_ARCH_ARM, static_cast<uc_mode>(mode), &engine.uc_);
    if (error != UC_ERR_OK) return failed(error);
    uc_engine* uc = engine.uc_;
    if ((error = uc_ctl_set_cpu_model(uc, cpu_model(image.core_cpu))) != UC_ERR_OK) return failed(error);
    for (TargetMemory::Block& block : memory.blocks())
        if ((error = uc_mem_map_ptr(uc, block.region.base, block.bytes.size(),
                                    protection(block.region.permissions), block.bytes.data())) != UC_ERR_OK)
            return failed(error);
    // The stop address holds breakpoints in both states, in case a run
    // ever steps onto it instead of stopping there.
    static const uint8_t BREAKPOINTS[8] = {0x00, 0xBE, 0x00, 0xBE, 0x70, 0x00, 0x20, 0xE1};
    std::vector<uint8_t> stop_code(CORE_PAGE_SIZE, 0);
    std::memcpy(stop_code.data(), BREAKPOINTS, sizeof BREAKPOINTS);
    const uint32_t stop = m_profile ? stop_page : stop_page + 4;
    if ((error = uc_mem_map_ptr(uc, stop_page, CORE_PAGE_SIZE, UC_PROT_READ | UC_PROT_EXEC,
                                stop_code.data())) != UC_ERR_OK)
        return failed(error);

    const int argument_registers[MAX_CORE_ARGUMENTS] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,
                                                        UC_ARM_REG_R3};
    for (uint32_t i = 0; i < MAX_CORE_ARGUMENTS; ++i) {
        uint32_t value = i < call.argument_count ? call.arguments[i] : 0;
        uc_reg_write(uc, argument_registers[i], &value);
    }
    uint32_t sp = image.stack_top;
    // Returning to the stop address in the state it is coded for: Thumb on
    // an M-profile core (the only state it has), ARM on the others.
    uint32_t lr = m_profile ? stop | 1u : stop;
    uc_reg_write(uc, UC_ARM_REG_SP, &sp);
    uc_reg_write(uc, UC_ARM_REG_LR, &lr);

    Stop stopped;
    uc_hook memory_hook = 0, interrupt_hook = 0;
    uc_hook_add(uc, &memory_hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(on_invalid_memory), &stopped, 1, 0);
    uc_hook_add(uc, &interrupt_hook, UC_HOOK_INTR, reinterpret_cast<void*>(on_interrupt), &stopped, 1, 0);

    const uint64_t begin = m_profile ? (call.address | 1u) : call.address;
    error = uc_emu_start(uc, begin, stop, 0, call.step_limit);
    uint32_t pc = 0, r0 = 0;
    uc_reg_read(uc, UC_ARM_REG_PC, &pc);
    uc_reg_read(uc, UC_ARM_REG_R0, &r0);
    if (stopped.memory_fault) return CoreResult{QSIM_CORE_MEMORY_FAULT, stopped.address, pc};
    if (stopped.exception) return CoreResult{QSIM_CORE_EXCEPTION, stopped.number, pc};
    if (error != UC_ERR_OK) return CoreResult{QSIM_CORE_EXCEPTION, static_cast<uint32_t>(error), pc};
    if ((pc & ~1u) != stop) return CoreResult{QSIM_CORE_STEP_LIMIT, 0, pc};
    return CoreResult{QSIM_CORE_RETURNED, r0, pc};
}

}  // namespace qsim

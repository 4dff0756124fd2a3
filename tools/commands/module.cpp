// module: a sequence of steps over one connection with the module loader
// (qlx_modload): load object modules into target memory, call their
// functions on the probe's core, list them, unload them.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "command_line.h"
#include "commands/commands.h"
#include "commands/module_probe.h"
#include "exit_codes.h"
#include "json_report.h"
#include "qlx770_sim.h"
#include "session.h"

namespace qlx_console {

// The step names, the limit of four words and the default of 1000000 instructions are written out
// here, while the code takes them from is_step_kind, MAX_CALL_WORDS and DEFAULT_STEPS. A change to
// one of those needs the same change in this text.
const char MODULE_HELP[] =
    "usage: qlx_console module [connect options] [--base FILE [--write-base]]\n"
    "                          [--region ADDRESS:SIZE:PERMISSIONS]... [--steps N]\n"
    "                          STEP...\n"
    "\n"
    "Runs the steps in order over one connection, with the module loader\n"
    "qlx_modload placing ELF relocatable objects (ARM) into target memory:\n"
    "  load FILE             lay out, resolve and relocate the object, then write\n"
    "                        it through the probe's memory method (object 0,\n"
    "                        method 4); the module is named after the file, less\n"
    "                        its extension. Shows each section's placement, the\n"
    "                        relocations applied by type and what was written.\n"
    "  call SYMBOL [WORD...] call the function on the probe's core (the 'core'\n"
    "                        object) with up to four words in r0..r3; shows r0 or\n"
    "                        the fault\n"
    "  lookup SYMBOL         the symbol's address over the whole target\n"
    "  list                  the loaded modules: sections, globals, the modules\n"
    "                        each one uses\n"
    "  symbols               every global the loaded modules define\n"
    "  unload NAME           remove a module (refused while another one uses it)\n"
    "A refused step is shown in full (the loader's whole text) and the steps after\n"
    "it still run; the exit code is then 5.\n"
    "\n"
    "--base FILE: what is already in the target, an ELF executable or a text of\n"
    "\"name address\" lines; without it modules resolve only against each other.\n"
    "--write-base writes the base executable's loadable segments into target\n"
    "memory first (for a simulated probe, whose memory starts empty), so that\n"
    "code calling into the base image runs.\n"
    "--region ADDRESS:SIZE:PERMISSIONS (e.g. 0x20000000:0x10000:rwx), repeated for\n"
    "more: the memory the modules may go to. Without it, the regions the probe's\n"
    "'memory' object offers to modules (all of its regions when it marks none).\n"
    "--steps N: the most instructions a call may run (default 1000000).\n"
    "\n"
    "Examples:\n"
    "  qlx_console module --emu QLX770m0 --main qlx770m.out --base app.elf --write-base\n"
    "      load a.o load b.o call b_main 3 list symbols unload b\n"
    "  qlx_console module --region 0x1000:0x8000:rwx load a.o symbols\n";

namespace {

// Used when --steps is absent. This and MAX_STEPS both fit 32 bits, which run_module relies on
// when it narrows the parsed limit to uint32_t.
const uint32_t DEFAULT_STEPS = 1000000;
const uint32_t MAX_STEPS = 100000000;
// One word for each of r0..r3. The message in parse_steps spells the number out, so the two must
// change together.
const size_t MAX_CALL_WORDS = 4;
// The ELF e_machine value of 32-bit ARM, used by sequence_machine when it finds no ELF file to
// take a machine from.
const uint16_t MACHINE_ARM = 40;

// One parsed step. The operand stays empty for list and symbols, and words is filled for call
// alone, so text() can append whatever is there without looking at the kind.
struct Step {
    std::string kind;     // load, call, lookup, list, symbols, unload
    std::string operand;  // file, symbol or module name
    std::vector<uint32_t> words;
    // Rebuilds the step for the progress line and the report. Words come out as unsigned decimals,
    // whatever form was typed: "call f -1 0x10" is shown as "call f 4294967295 16".
    std::string text() const {
        std::string t = kind;
        if (!operand.empty()) t += " " + operand;
        for (uint32_t w : words) t += " " + std::to_string(w);
        return t;
    }
};

// Tells parse_steps whether the word after the step name belongs to it. A new kind with an operand
// has to be added here, and one without an operand in is_step_kind.
bool takes_operand(const std::string& kind) {
    return kind == "load" || kind == "call" || kind == "lookup" || kind == "unload";
}
// Besides checking a step's name, this ends the words of a call: in "call f 3 list" the loop in
// parse_steps stops at "list" because it is a kind.
bool is_step_kind(const std::string& word) {
    return takes_operand(word) || word == "list" || word == "symbols";
}

// A call word: 0..0xFFFFFFFF, decimal or 0x hexadecimal, or a negative
// decimal down to -2147483648 (as the word it is in two's complement).
bool parse_word(const std::string& text, uint32_t& word) {
    if (text.empty()) return false;
    // The sign is taken off by hand because strtoull itself accepts "-1" and wraps it to a huge
    // value. The digit test below then also refuses a second sign, a plus sign and leading blanks,
    // which strtoull would let through.
    const bool negative = text[0] == '-';
    const std::string digits = negative ? text.substr(1) : text;
    if (digits.empty() || !(digits[0] >= '0' && digits[0] <= '9')) return false;
    char* end = nullptr;
    errno = 0;
    // Base 10 for negatives keeps them decimal: "-0x10" stops at the x and is refused by the check
    // of end. Base 0 lets a positive word carry the 0x prefix.
    unsigned long long value = std::strtoull(digits.c_str(), &end, negative ? 10 : 0);
    // errno is the sign of a number too large for 64 bits, and it was cleared above because
    // strtoull leaves an old value in place on success. The test of end refuses trailing text such
    // as "12z".
    if (errno != 0 || *end != '\0') return false;
    if (negative) {
        if (value > 0x80000000ull) return false;
        // Subtracting from unsigned zero gives the two's complement without signed overflow: 1
        // becomes 0xFFFFFFFF, and 0x80000000, the largest magnitude let through, stays 0x80000000.
        word = static_cast<uint32_t>(0u - static_cast<uint32_t>(value));
        return true;
    }
    if (value > 0xFFFFFFFFull) return false;
    word = static_cast<uint32_t>(value);
    return true;
}

// Splits the positional words into steps from left to right, with i moving past whatever each step
// consumes. It stops at the first mistake with a message in error; steps may then hold the ones
// parsed before it, so callers must look at the result. An empty sequence is a mistake too.
bool parse_steps(const std::vector<std::string>& words, std::vector<Step>& steps, std::string& error) {
    for (size_t i = 0; i < words.size(); ++i) {
        Step step;
        step.kind = words[i];
        if (!is_step_kind(step.kind)) {
            error = "unknown step '" + step.kind +
                    "' (steps: load FILE, call SYMBOL [WORD...], lookup SYMBOL, list, symbols, unload NAME)";
            return false;
        }
        if (takes_operand(step.kind)) {
            if (i + 1 == words.size()) {
                error = "step '" + step.kind + "' needs " + (step.kind == "load" ? "a file" : step.kind == "unload" ? "a module name" : "a symbol");
                return false;
            }
            // The operand is taken as it stands, even when it is itself a step name: "load list"
            // loads a file called list, and does not start a list step.
            step.operand = words[++i];
        }
        // A call has no fixed number of words, so it takes them until the next step name or the
        // end. For "call b_main 3 list symbols" it takes 3 and leaves "list" to the outer loop.
        // Anything else that is not a number is reported as a bad word of this call, not as an
        // unknown step.
        while (step.kind == "call" && i + 1 < words.size() && !is_step_kind(words[i + 1])) {
            uint32_t word = 0;
            if (!parse_word(words[i + 1], word)) {
                error = "call " + step.operand + ": '" + words[i + 1] + "' is not a 32-bit word";
                return false;
            }
            // Tested before the push, so four words are accepted and a fifth that parses is
            // refused.
            if (step.words.size() == MAX_CALL_WORDS) {
                error = "call " + step.operand + ": at most 4 words (r0..r3)";
                return false;
            }
            step.words.push_back(word);
            ++i;
        }
        steps.push_back(step);
    }
    if (steps.empty()) error = "give at least one step (load FILE, call SYMBOL, list, ...)";
    return !steps.empty();
}

// Parses the address and size of a region. Unlike parse_word it takes no negative numbers, since
// the first character must be a digit. On failure value is left unchanged.
bool parse_number(const std::string& text, uint32_t& value) {
    if (text.empty() || !(text[0] >= '0' && text[0] <= '9')) return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) return false;
    value = static_cast<uint32_t>(v);
    return true;
}

// ADDRESS:SIZE:PERMISSIONS, the permissions letters of "rwx" ('-' allowed).
bool parse_region(const std::string& text, qlx_modload_region& region, std::string& error) {
    const size_t first = text.find(':');
    // The second search is skipped when there is no first colon, because npos + 1 wraps to 0 and
    // would start the search again from the beginning.
    const size_t second = first == std::string::npos ? first : text.find(':', first + 1);
    // Set before the checks so that each early return below carries the same message. It is
    // cleared on success, at the end.
    error = "--region wants ADDRESS:SIZE:PERMISSIONS, e.g. 0x20000000:0x10000:rwx, not '" + text + "'";
    if (second == std::string::npos) return false;
    // The sum is made in 64 bits so that a region may end exactly at the top of the address space:
    // 0xFFFF0000:0x10000 adds up to 0x100000000 and passes, while a size of 0x10001 is refused. In
    // 32 bits both sums would wrap and pass.
    if (!parse_number(text.substr(0, first), region.address) ||
        !parse_number(text.substr(first + 1, second - first - 1), region.size) || region.size == 0 ||
        static_cast<uint64_t>(region.address) + region.size > 0x100000000ull)
        return false;
    region.permissions = 0;
    for (char ch : text.substr(second + 1)) {
        const uint32_t bit = ch == 'r' ? QLX_MODLOAD_READ : ch == 'w' ? QLX_MODLOAD_WRITE : ch == 'x' ? QLX_MODLOAD_EXECUTE : 0;
        // A dash is a placeholder, so "r-x" and "rx" mean the same. It has to be skipped before
        // the next test, which would refuse it for having no bit.
        if (ch == '-') continue;
        // Refuses letters outside "rwx" and also a repeated one: in "rr" the second r finds its
        // bit already set.
        if (bit == 0 || (region.permissions & bit)) return false;
        region.permissions |= bit;
    }
    // Catches an empty last field and one of dashes alone, such as "---".
    if (region.permissions == 0) return false;
    error.clear();
    return true;
}

// --region may be given more than once: taken out before the other options
// are parsed (which keep one value an option).
std::vector<std::string> take_regions(const Words& words, std::vector<std::string>& regions, std::string& error) {
    std::vector<std::string> rest;
    for (size_t i = 0; i < words.size(); ++i) {
        // What follows "--" is no longer an option, so it is passed on untouched, a later
        // "--region" included. The "--" itself is kept for parse_args to see.
        if (words[i] == "--") {
            rest.insert(rest.end(), words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
            break;
        }
        if (words[i] == "--region") {
            if (i + 1 == words.size()) {
                // The list returned here is cut short, and nothing but error tells so. The caller
                // has to test error before it uses the result.
                error = "option --region needs a value";
                return rest;
            }
            regions.push_back(words[++i]);
        } else if (words[i].compare(0, 9, "--region=") == 0) {
            // Nine is the length of "--region=". An empty value is kept here and refused later by
            // parse_region, which finds no colon in it.
            regions.push_back(words[i].substr(9));
        } else {
            rest.push_back(words[i]);
        }
    }
    return rest;
}

// Reads the whole file into memory, in binary mode so that no byte of an object is translated on
// platforms that convert line ends. An empty file gives an empty vector and counts as success, so
// callers must check the size before looking at the content.
bool read_file(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    std::ostringstream content;
    content << in.rdbuf();
    const std::string text = content.str();
    bytes.assign(text.begin(), text.end());
    return true;
}

// "a.o" and "dir/a.o" give "a".
std::string module_name(const std::string& path) {
    // Both kinds of slash are accepted on every platform, so a path written for Windows gives the
    // same module name elsewhere.
    size_t slash = path.find_last_of("/\\");
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = base.rfind('.');
    // Only the last extension goes, so "a.b.o" gives "a.b". A leading dot does not count as one:
    // ".o" stays ".o" and does not become an empty name.
    return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

std::string hex(uint32_t value) {
    char text[16];
    snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

// Shows the last address inside the region, not the one after it: 0x1000:0x8000 prints as
// 0x00001000..0x00008fff. Taking 1 off the size first keeps a region that reaches the top of
// memory at 0xffffffff instead of wrapping to 0. A size of 0 would print nonsense, and
// parse_region refuses it.
std::string region_text(const qlx_modload_region& r) {
    return hex(r.address) + ".." + hex(static_cast<uint32_t>(r.address + (r.size - 1))) + " " +
           permission_letters(r.permissions);
}

// Lets a unique_ptr own the loader's handle, so it is released on each way out of run_module.
struct TargetDeleter {
    void operator()(qlx_modload_target* target) const { qlx_modload_destroy(target); }
};

// Carries what the steps of one sequence share: the loader's target, the writer into probe memory
// and the core that calls run on. create must succeed first, because the other methods hand
// target_ to the loader; then comes add_base, if wanted, and then run for each step. The session
// is borrowed and has to outlive this object.
class ModuleRun {
public:
    ModuleRun(Session& session, uint32_t step_limit) : session_(session), step_limit_(step_limit) {
        // The writer points into the borrowed session, so the loader's writes go over the same
        // connection as everything else.
        writer_.connection = &session_.connection;
    }

    bool create(const std::vector<qlx_modload_region>& regions, uint16_t machine) {
        qlx_modload_target_desc desc{};
        desc.machine = machine;
        desc.regions = regions.data();
        desc.region_count = static_cast<uint32_t>(regions.size());
        qlx_modload_target* target = nullptr;
        int32_t status = qlx_modload_create(&desc, &target);
        // Ownership is taken before the status is looked at, so a handle given back along with a
        // failure would still be released.
        target_.reset(target);
        if (status != QLX_MODLOAD_OK) printf("error: the module loader refused the regions (status %d)\n", status);
        return status == QLX_MODLOAD_OK;
    }

    // --base: an ELF executable, or a "name address" text.
    bool add_base(const std::string& path, bool write_base, int& code) {
        std::vector<uint8_t> bytes;
        std::string error;
        if (!read_file(path, bytes, error)) {
            printf("error: %s\n", error.c_str());
            code = EXIT_FILE;
            return false;
        }
        // The kind is decided by the first four bytes, not by the file's name. The size is tested
        // first so that memcmp does not read past a shorter file. The literal is in two pieces
        // because E is a hexadecimal digit and would otherwise be read as part of the \x escape.
        const bool elf = bytes.size() >= 4 && std::memcmp(bytes.data(), "\x7f" "ELF", 4) == 0;
        int32_t status = elf ? qlx_modload_add_base_elf(target_.get(), path.c_str(), bytes.data(), bytes.size())
                             : qlx_modload_add_base_symbols(target_.get(), path.c_str(),
                                                            reinterpret_cast<const char*>(bytes.data()), bytes.size());
        nlohmann::json& base = json_report()["base"];
        base["file"] = path;
        base["kind"] = elf ? "elf" : "symbols";
        if (status != QLX_MODLOAD_OK) {
            printf("error: base %s refused: %s\n", path.c_str(), qlx_modload_last_error(target_.get()));
            base["refusal"] = qlx_modload_last_error(target_.get());
            code = EXIT_FILE;
            return false;
        }
        printf("base: %s (%s)\n", path.c_str(), elf ? "ELF executable" : "symbol list");
        if (!write_base) return true;
        // This usage error can only be found here, after connecting, since the kind of the base is
        // unknown until the file has been read. run_module has already checked that --base was
        // given at all.
        if (!elf) {
            printf("error: --write-base needs an ELF executable as --base, not a symbol list\n");
            code = EXIT_USAGE;
            return false;
        }
        // The writer's counters run on through the whole sequence, so a copy from before the write
        // is needed to tell what this write added.
        TargetWriter before = writer_;
        status = qlx_modload_write_base(target_.get(), write_target, &writer_);
        const uint32_t blocks = writer_.blocks - before.blocks;
        const uint64_t written = writer_.bytes - before.bytes;
        // Recorded before the status is tested, so a write that fails halfway still reports how
        // much had gone out.
        base["written_blocks"] = blocks;
        base["written_bytes"] = written;
        if (status != QLX_MODLOAD_OK) {
            printf("error: writing the base image failed: %s\n", qlx_modload_last_error(target_.get()));
            base["refusal"] = qlx_modload_last_error(target_.get());
            code = EXIT_CALL_FAILED;
            return false;
        }
        printf("base written: %u segment(s), %llu bytes\n", blocks, static_cast<unsigned long long>(written));
        return true;
    }

    // Runs one step, printing its lines; false when it was refused.
    bool run(const Step& step, nlohmann::json& record) {
        // Kinds were checked by parse_steps, so what remains after these tests is unload. A new
        // kind needs its own line here, or it would be run as an unload.
        if (step.kind == "load") return load(step, record);
        if (step.kind == "call") return call(step, record);
        if (step.kind == "lookup") return lookup(step, record);
        if (step.kind == "list") return list(record);
        if (step.kind == "symbols") return symbols(record);
        return unload(step, record);
    }

private:
    // Prints and records the same text, and returns false so that a step can end with "return
    // refuse(...)". The caller counts that false as a refused step and goes on with the next.
    bool refuse(nlohmann::json& record, const std::string& text) {
        printf("  refused: %s\n", text.c_str());
        record["refusal"] = text;
        return false;
    }

    bool load(const Step& step, nlohmann::json& record) {
        std::vector<uint8_t> bytes;
        std::string error;
        if (!read_file(step.operand, bytes, error)) return refuse(record, error);
        const std::string name = module_name(step.operand);
        record["module"] = name;
        // Taken for the same reason as in add_base: if the counter stands at 2 blocks before this
        // load and at 5 after it, 3 are reported.
        TargetWriter before = writer_;
        int32_t status = qlx_modload_load(target_.get(), name.c_str(), bytes.data(), bytes.size(), write_target, &writer_);
        if (status != QLX_MODLOAD_OK) return refuse(record, qlx_modload_last_error(target_.get()));
        // The module just loaded is taken to be the last one in the loader's order: with a count
        // of 3 its index is 2.
        const uint32_t index = qlx_modload_module_count(target_.get()) - 1;
        printf("  placed %s:\n", name.c_str());
        describe_module(index, record, true);
        const uint32_t blocks = writer_.blocks - before.blocks;
        const uint64_t written = writer_.bytes - before.bytes;
        printf("  written: %u block(s), %llu bytes\n", blocks, static_cast<unsigned long long>(written));
        record["written_blocks"] = blocks;
        record["written_bytes"] = written;
        return true;
    }

    // The placement of each section, the relocations by type, the globals
    // and what the module uses.
    void describe_module(uint32_t index, nlohmann::json& record, bool full) {
        // Fills the record in the same way for load and list; full only chooses between the
        // detailed lines and a single summary line. When the loader does not know the index,
        // nothing is printed and the record stays as it was.
        qlx_modload_module_info info{};
        if (qlx_modload_module(target_.get(), index, &info) != QLX_MODLOAD_OK) return;
        record["module"] = info.name;
        record["sections"] = nlohmann::json::array();
        for (uint32_t s = 0; s < info.section_count; ++s) {
            qlx_modload_section_info section{};
            // A section that cannot be queried is left out and the rest are still shown.
            // Relocations and dependencies below are treated alike.
            if (qlx_modload_module_section(target_.get(), index, s, &section) != QLX_MODLOAD_OK) continue;
            if (full)
                printf("    %s %6u bytes  align %-3u %s\n", hex(section.address).c_str(), section.size,
                       section.alignment, section.name);
            record["sections"].push_back({{"name", section.name}, {"address", section.address},
                                          {"size", section.size}, {"alignment", section.alignment}});
        }
        std::string relocations;
        record["relocations"] = nlohmann::json::object();
        for (uint32_t r = 0; r < info.relocation_kind_count; ++r) {
            qlx_modload_relocation_count count{};
            if (qlx_modload_module_relocations(target_.get(), index, r, &count) != QLX_MODLOAD_OK) continue;
            // The separator is put in front of each entry but the first, giving "A 2, B 1". An
            // empty string afterwards means that there was nothing to list, and is printed as
            // "none".
            relocations += std::string(relocations.empty() ? "" : ", ") + count.type_name + " " +
                           std::to_string(count.count);
            record["relocations"][count.type_name] = count.count;
        }
        std::string uses;
        record["uses"] = nlohmann::json::array();
        for (uint32_t d = 0; d < info.dependency_count; ++d) {
            const char* dependency = nullptr;
            if (qlx_modload_module_dependency(target_.get(), index, d, &dependency) != QLX_MODLOAD_OK) continue;
            uses += std::string(uses.empty() ? "" : ", ") + dependency;
            record["uses"].push_back(dependency);
        }
        // Just the number of globals is recorded here; the symbols step gives their names and
        // addresses.
        record["globals"] = info.symbol_count;
        if (full) {
            printf("  relocations: %s\n", relocations.empty() ? "none" : relocations.c_str());
            printf("  globals: %u; uses: %s\n", info.symbol_count, uses.empty() ? "no other module" : uses.c_str());
        } else {
            printf("  %s: %u section(s), %u global(s), uses %s\n", info.name, info.section_count, info.symbol_count,
                   uses.empty() ? "no other module" : uses.c_str());
        }
    }

    bool call(const Step& step, nlohmann::json& record) {
        record["symbol"] = step.operand;
        record["arguments"] = step.words;
        uint32_t address = 0;
        // The symbol is resolved before the core is looked for, so an unknown name is reported as
        // such even on a probe without a core.
        if (qlx_modload_lookup(target_.get(), step.operand.c_str(), &address) != QLX_MODLOAD_OK)
            return refuse(record, qlx_modload_last_error(target_.get()));
        record["address"] = address;
        // The core is looked up at the first call that needs it, so a sequence without calls works
        // on a probe that has none. The flag is set before the attempt: a failure is kept in
        // core_error_ and repeated for each later call, without asking the probe again.
        if (!core_looked_up_) {
            core_looked_up_ = true;
            std::string error;
            if (!probe_core(session_.connection, core_, core_info_, error)) core_error_ = error;
        }
        if (!core_error_.empty()) return refuse(record, core_error_);
        CoreCallResult result = call_on_core(core_, address, step.words, step_limit_);
        const std::string outcome = describe_core_outcome(result, step_limit_);
        // These are recorded before the outcome is judged, so a refused call also leaves its value
        // and pc in the report.
        record["status"] = result.status;
        record["outcome"] = result.outcome;
        record["value"] = result.value;
        record["pc"] = result.pc;
        // Both conditions are needed: the request must have succeeded, and the function must have
        // run to its return. Any other end, such as a fault, counts as a refused step.
        if (result.status != 0 || result.outcome != QSIM_CORE_RETURNED)
            return refuse(record, step.operand + " at " + hex(address) + ": " + outcome);
        printf("  %s at %s: %s\n", step.operand.c_str(), hex(address).c_str(), outcome.c_str());
        return true;
    }

    bool lookup(const Step& step, nlohmann::json& record) {
        record["symbol"] = step.operand;
        uint32_t address = 0;
        if (qlx_modload_lookup(target_.get(), step.operand.c_str(), &address) != QLX_MODLOAD_OK)
            return refuse(record, qlx_modload_last_error(target_.get()));
        record["address"] = address;
        printf("  %s = %s\n", step.operand.c_str(), hex(address).c_str());
        return true;
    }

    bool list(nlohmann::json& record) {
        const uint32_t count = qlx_modload_module_count(target_.get());
        record["modules"] = nlohmann::json::array();
        // Having no modules is a valid answer, so the step still succeeds and does not affect the
        // exit code.
        if (count == 0) printf("  no module loaded\n");
        for (uint32_t i = 0; i < count; ++i) {
            // A fresh object each time, so that no field of the previous module is carried over
            // when describe_module returns early.
            nlohmann::json module;
            describe_module(i, module, false);
            record["modules"].push_back(module);
        }
        return true;
    }

    bool symbols(nlohmann::json& record) {
        const uint32_t count = qlx_modload_module_count(target_.get());
        record["symbols"] = nlohmann::json::array();
        bool any = false;
        for (uint32_t i = 0; i < count; ++i) {
            qlx_modload_module_info info{};
            if (qlx_modload_module(target_.get(), i, &info) != QLX_MODLOAD_OK) continue;
            for (uint32_t s = 0; s < info.symbol_count; ++s) {
                qlx_modload_symbol_info symbol{};
                if (qlx_modload_module_symbol(target_.get(), i, s, &symbol) != QLX_MODLOAD_OK) continue;
                // The numbers match those of ELF symbol tables: binding 2 is weak, type 1 is an
                // object and type 2 a function. Each other binding is shown as "global" and each
                // other type as "other".
                const char* binding = symbol.binding == 2 ? "weak" : "global";
                const char* type = symbol.type == 2 ? "function" : symbol.type == 1 ? "object" : "other";
                printf("  %s %6u  %-8s %-6s %-8s %s\n", hex(symbol.address).c_str(), symbol.size, type, binding,
                       info.name, symbol.name);
                record["symbols"].push_back({{"name", symbol.name}, {"address", symbol.address}, {"size", symbol.size},
                                             {"type", type}, {"binding", binding}, {"module", info.name}});
                any = true;
            }
        }
        if (!any) printf("  no global defined\n");
        return true;
    }

    bool unload(const Step& step, nlohmann::json& record) {
        record["module"] = step.operand;
        // The operand is the module's name, not its path: after "load dir/b.o" the step is "unload
        // b", since load names modules through module_name.
        if (qlx_modload_unload(target_.get(), step.operand.c_str()) != QLX_MODLOAD_OK)
            return refuse(record, qlx_modload_last_error(target_.get()));
        printf("  unloaded %s\n", step.operand.c_str());
        return true;
    }

    Session& session_;
    uint32_t step_limit_;
    std::unique_ptr<qlx_modload_target, TargetDeleter> target_;
    // One writer serves the base image and all loads, which is why its counters are read as
    // differences.
    TargetWriter writer_;
    bool core_looked_up_ = false;
    // Starts with 0xFFFF, the id that stands for no object, until probe_core fills it in.
    EmuConnection core_{0xFFFF, 0, 0, nullptr};
    CoreInfo core_info_;
    std::string core_error_;
};

// The regions: from the command line, else those the probe offers modules.
bool module_regions(Session& session, const std::vector<std::string>& given, std::vector<qlx_modload_region>& regions) {
    // Made an array at once, so the report holds an empty list and not null when there are no
    // regions or the probe's query fails.
    nlohmann::json& report = json_report()["regions"];
    report = nlohmann::json::array();
    std::string source = "the command line";
    if (given.empty()) {
        std::vector<ProbeRegion> offered;
        std::string error;
        if (!probe_regions(session.connection, offered, error)) {
            printf("error: %s\n", error.c_str());
            return false;
        }
        // Whether any region is marked must be known before the first one is chosen, hence two
        // passes. Of three regions with one marked, that one is used; with none marked, all three
        // are.
        bool any_marked = false;
        for (const ProbeRegion& r : offered) any_marked = any_marked || r.for_modules;
        for (const ProbeRegion& r : offered)
            if (r.for_modules || !any_marked) regions.push_back(r.region);
        source = "the probe";
    } else {
        for (const std::string& text : given) {
            qlx_modload_region region{};
            std::string error;
            // The result is not tested because run_module has already parsed these same texts and
            // stopped at a bad one. A caller that skips that check would add a half-filled region
            // here.
            parse_region(text, region, error);
            regions.push_back(region);
        }
    }
    std::string text;
    for (const qlx_modload_region& r : regions) {
        text += std::string(text.empty() ? "" : ", ") + region_text(r);
        report.push_back({{"address", r.address}, {"size", r.size}, {"permissions", permission_letters(r.permissions)}});
    }
    json_report()["regions_from"] = source;
    printf("regions for modules (from %s): %s\n", source.c_str(), text.empty() ? "none" : text.c_str());
    return true;
}

// The processor family of the target: the e_machine of the first ELF file
// of the sequence (the base image, else the first module), ARM when none
// can be read. The loader then refuses any file of another family by name.
uint16_t sequence_machine(const ParsedArgs& args, const std::vector<Step>& steps) {
    // The order matters, since the first ELF file decides: the base comes before the modules, and
    // those follow in step order.
    std::vector<std::string> files;
    if (args.has("--base")) files.push_back(args.get("--base"));
    for (const Step& step : steps)
        if (step.kind == "load") files.push_back(step.operand);
    for (const std::string& path : files) {
        std::ifstream in(path, std::ios::binary);
        uint8_t header[20] = {};
        // The 20 bytes reach just to the end of e_machine. A file that is missing or shorter is
        // passed over in silence here; the step that loads it, or add_base, reports the trouble
        // later. A symbol list given as base fails the next test and is passed over too.
        if (!in.read(reinterpret_cast<char*>(header), sizeof header)) continue;
        if (header[0] != 0x7f || header[1] != 'E' || header[2] != 'L' || header[3] != 'F') continue;
        // The two bytes at offset 18 are put together low byte first: 0x28 0x00 gives 40, the
        // value of MACHINE_ARM.
        return static_cast<uint16_t>(header[18] | (header[19] << 8));
    }
    return MACHINE_ARM;
}

}  // namespace

// Everything that can be judged from the command line is checked before connecting, so those
// mistakes cost no contact with the probe. After that come the regions, the loader's target, the
// base and the steps, each relying on the one before.
int run_module(const Words& words) {
    std::vector<std::string> region_texts;
    std::string error;
    const std::vector<std::string> rest = take_regions(words, region_texts, error);
    if (!error.empty()) return usage_error("module", error);
    ParsedArgs args;
    if (!parse_args(rest, with_connect_options({{"--base", true}, {"--write-base", false}, {"--steps", true}}), args,
                    error))
        return usage_error("module", error);
    // A trial parse whose results are dropped. It turns a bad --region into a usage error now, and
    // module_regions depends on it when it parses the texts again.
    for (const std::string& text : region_texts) {
        qlx_modload_region region{};
        if (!parse_region(text, region, error)) return usage_error("module", error);
    }
    if (args.has("--write-base") && !args.has("--base")) return usage_error("module", "--write-base needs --base FILE");
    uint64_t steps_limit = 0;
    if (!option_number(args, "--steps", 1, MAX_STEPS, DEFAULT_STEPS, steps_limit, error))
        return usage_error("module", error);
    std::vector<Step> steps;
    if (!parse_steps(args.positional, steps, error)) return usage_error("module", error);
    ConnectTarget target;
    if (!connect_target(args, target, error)) return usage_error("module", error);

    Session session;
    int code = connect_session(target, session);
    if (code != EXIT_OK) return code;
    nlohmann::json& report = json_report();
    report["service"] = session.service;
    printf("module: connected to %s\n", session.service.c_str());
    std::vector<qlx_modload_region> regions;
    ModuleRun run(session, static_cast<uint32_t>(steps_limit));
    // The order within this condition counts: module_regions fills regions, and create passes them
    // on to the loader. If the first fails, create is not run. From here on, each way out has to
    // disconnect the session.
    if (!module_regions(session, region_texts, regions) || !run.create(regions, sequence_machine(args, steps))) {
        disconnect_session(session);
        return EXIT_CALL_FAILED;
    }
    // The base goes in before any step, so that modules can be resolved against its symbols.
    // Unlike a refused step, a refused base ends the run, with the exit code that add_base put in
    // code.
    if (args.has("--base") && !run.add_base(args.get("--base"), args.has("--write-base"), code)) {
        disconnect_session(session);
        return code;
    }
    report["steps"] = nlohmann::json::array();
    unsigned done = 0, refused = 0;
    for (size_t i = 0; i < steps.size(); ++i) {
        // Printed before the step runs, so that its indented lines, or its refusal, appear beneath
        // this heading. Steps are numbered from 1.
        printf("[%u] %s\n", static_cast<unsigned>(i + 1), steps[i].text().c_str());
        nlohmann::json record = {{"step", steps[i].kind}, {"text", steps[i].text()}};
        const bool ok = run.run(steps[i], record);
        record["ok"] = ok;
        // Added only now because push_back copies the record, and the step and the line above are
        // still filling it until here.
        report["steps"].push_back(record);
        ok ? ++done : ++refused;
    }
    printf("module: %u steps, %u done, %u refused\n", static_cast<unsigned>(steps.size()), done, refused);
    report["done"] = done;
    report["refused"] = refused;
    disconnect_session(session);
    // A single refused step is enough for the failing exit code, even if the steps after it
    // succeeded.
    return refused ? EXIT_CALL_FAILED : EXIT_OK;
}

}  // namespace qlx_console

// The procedural layer's test fixture: a thread record with the procedure
// stacks a service thread gets, the types and registries started, and a
// small assembler that writes a routine word by word and makes it a
// Procedure (with one position entry over its code, so the disassembler
// lists it).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalog/registry_start.h"
#include "pl/code/pl_image.h"
#include "pl/run/pl_exec.h"
#include "runtime/mem.h"
#include "test_thd.h"

using namespace zv::pl;

struct PlThd : TestThd {
    std::vector<char> frames;
    std::vector<char> stack;
    PlThd() : frames(THD_CALL_FRAMES * THD_CALL_FRAME_SIZE), stack(THD_VALUE_STACK_BYTES) {
        start_registry_once();
        thd.call_frames = frames.data();
        thd.value_stack = stack.data();
    }
    ~PlThd() { thd.call_frames = thd.value_stack = nullptr; }
};

// A routine assembled by hand: b.count is the next word's index.
struct Asm {
    ImageBuf b;
    Asm() {
        image_init(&b, curr_mem());
        emit_word(&b, 0);  // the entry word
    }
    Procedure* done(const char* name = "T") {
        image_add_pos(&b, 1, 0, 0);
        return image_procedure(&b, name);
    }
};

// The value a routine returns, or the row it raised (-1 when none).
struct Ran {
    int row = -1;
    int level = 0;
    ZVVar value{};
};

inline Ran run_proc(const Procedure* p) {
    Ran r;
    r.level = raised_level([&] { call_user_func(p, &r.value, 0); });
    if (r.level) r.row = curr_thd()->err.row;
    return r;
}

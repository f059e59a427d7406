// The date and time fuzz body over pseudo-random inputs in every build:
// texts assembled from the pieces the parsers care about, and text|model
// pairs made from printed values and model keywords.
#include <gtest/gtest.h>

#include <random>
#include <string>

#define FUZZ_ORACLE(cond, what) EXPECT_TRUE(cond) << (what)
#include "dt_fuzz_body.h"

using namespace zv::types;

namespace {

TEST(DtFuzz, RoundTripLawsHoldOnRandomInput) {
    std::mt19937_64 rng(2929);
    const char* const pieces[] = {"0",  "1",  "12", "29", "31", "2024", "99999", "100000", "-", "/", ":", ".",
                                  " ",  "+",  "BC", "ad", "T",  "08",   "24",    "59",     "60", "\0", "DATE '", "'"};
    const char* const keys[] = {"YYYY", "YY", "MM", "MON", "Month", "DD", "Day", "HH", "HH24", "MI", "SS",
                                "SSSS", "AM", "pm", "AD", "-", "/", ":", " ", ".", ", ", "x"};
    for (int i = 0; i < 30000; ++i) {
        std::string in;
        size_t len = rng() % 12;
        for (size_t k = 0; k < len; ++k) in += pieces[rng() % std::size(pieces)];
        if (i % 3 == 0) {
            std::string model;
            size_t m = 1 + rng() % 8;
            for (size_t k = 0; k < m; ++k) model += keys[rng() % std::size(keys)];
            in += "|" + model;
        }
        fuzz_datetime(reinterpret_cast<const uint8_t*>(in.data()), in.size());
        if (HasFailure()) {
            ADD_FAILURE() << "input: " << in;
            break;
        }
    }
}

// Inputs the fuzzer found, each once a false alarm or a fault.
TEST(DtFuzz, FoundInputs) {
    // Seconds named in two widths: the narrower, read last, sets the value.
    for (const char* in : {"6/0/9.03|ssss/ssss/sss"}) {
        fuzz_datetime(reinterpret_cast<const uint8_t*>(in), std::strlen(in));
        if (HasFailure()) ADD_FAILURE() << "input: " << in;
    }
}

// Models against texts they printed: every such pair reads back.
TEST(DtFuzz, PrintedModelsReadBack) {
    std::mt19937_64 rng(2930);
    const char* const models[] = {"YYYY-MM-DD HH24:MI:SSSSSSSS", "DD Month YYYY, HH:MI:SS AM", "yy/mm/dd hh.mi pm AD",
                                  "Day, MON DD YYYY BC",         "YYYY YY HH HH24",            "MM MON DD.YYYY"};
    for (int i = 0; i < 3000; ++i) {
        int64_t v = DT_MIN + static_cast<int64_t>(rng() % static_cast<uint64_t>(DT_MAX - DT_MIN));
        tagDateTime tm;
        dt2tm(v, &tm);
        const char* model = models[rng() % std::size(models)];
        FmtFields f{FMT_DATETIME, tm.year, tm.month, tm.day, tm.weekday, tm.secs / 3600, tm.secs / 60 % 60, tm.secs % 60, tm.usecs, false};
        std::string text;
        format_model(f, model, std::strlen(model), &text);
        std::string in = text + "|" + model;
        fuzz_datetime(reinterpret_cast<const uint8_t*>(in.data()), in.size());
        if (HasFailure()) {
            ADD_FAILURE() << "input: " << in;
            break;
        }
    }
}

}  // namespace

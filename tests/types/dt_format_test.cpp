// Format models: the tokenizer, a table of models against the texts they
// print (the rows marked "fault" print what an earlier reading of the
// models got wrong), and reading texts by their models.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dt_util.h"
#include "types/datetime/dt_calendar.h"
#include "types/datetime/dt_format.h"

using namespace zv::types;

namespace {

// Holds the format-model routines to tables of expected results, then to a round trip. The first
// test walks models through next_format_token and compares token numbers, the second compares what
// format_model writes for a set of fields, and the third compares the status and value
// dt_parse_model gives. The field splitting and printing helpers serve both the printing table and
// the closing round trip, where a text printed from a DATETIME is read back by the same model.
FmtFields fields_of_dt(int64_t v, FmtKind kind) {
    tagDateTime tm;
    dt2tm(v, &tm);
    return FmtFields{kind, tm.year, tm.month, tm.day, tm.weekday, tm.secs / 3600, tm.secs / 60 % 60, tm.secs % 60,
                     tm.usecs, false};
}

std::string print(const FmtFields& f, const char* model) {
    std::string out;
    format_model(f, model, std::strlen(model), &out);
    return out;
}

// Zero from next_format_token ends the walk both at the end of the model and at text it cannot
// read, so a row lists only what came before the stop. MOnth gives an empty list because of its
// mixed case; HH24:MI gives 8, 46, 9, with 46 for the separator.
TEST(DtFormat, TokenizerTakesTheLongestKeyword) {
    struct Row {
        const char* model;
        std::vector<int> ids;
    } rows[] = {
        {"YYY", {23}},            {"HH2", {7}},         {"HH24:MI", {8, 46, 9}}, {"MOnth", {}},
        {"Yyyy", {}},             {"MONTH Mon", {12, 46, 13}}, {"ssssssss", {43}}, {"1YYYY", {}},
        {"AD", {1}},              {"", {}},
    };
    for (const Row& r : rows) {
        const char* cur = r.model;
        char text[FMT_TEXT_SIZE];
        std::vector<int> ids;
        while (int id = next_format_token(&cur, r.model + std::strlen(r.model), text)) ids.push_back(id);
        EXPECT_EQ(ids, r.ids) << r.model;
    }
    // YYYY is read as 24, then the run of 32 dashes gives 0 although MM follows: a separator run
    // this long is refused, not cut into pieces.
    std::string longrun = "YYYY" + std::string(32, '-') + "MM";
    const char* cur = longrun.c_str();
    char text[FMT_TEXT_SIZE];
    EXPECT_EQ(next_format_token(&cur, longrun.c_str() + longrun.size(), text), 24);
    EXPECT_EQ(next_format_token(&cur, longrun.c_str() + longrun.size(), text), 0);
}

struct ModelRow {
    FmtKind kind;
    int64_t value;  // DATETIME, or the day's midnight for a DATE, or ms for a TIME
    const char* model;
    const char* text;
};

TEST(DtFormat, ModelsPrintTheirFields) {
    const int64_t jul4 = dt_of(2023, 7, 4);
    const int64_t aft = dt_of(2023, 7, 4, 13, 5, 9, 250000);
    const int64_t noon = dt_of(2023, 7, 4, 12, 0, 0);
    // Half past midnight, so the 12-hour rows must turn hour 0 into 12.
    const int64_t midnight = dt_of(2023, 7, 4, 0, 30, 0);
    // Years count through zero, so -43 is 44 BC: 1 - (-43) = 44. With the era in the model the
    // year prints as 0044, without it as -043.
    const int64_t bc = dt_of(-43, 3, 15, 10, 0, 0);
    const int64_t t1305 = 13 * 3600000 + 5 * 60000 + 9500;
    // A model that stops at an unreadable token keeps what was printed before it, so YYYY-MOnth
    // gives 2023-. Fractions are cut, not rounded: 59.96 seconds under SSS print 59.9. A TIME has
    // no date, so date keywords come out as their own text.
    const ModelRow rows[] = {
        {FMT_DATE, jul4, "YYYY-MM-DD", "2023-07-04"},
        {FMT_DATE, jul4, "YYYY/MM/DD HH24:MI:SS", "2023/07/04 00:00:00"},
        {FMT_DATE, jul4, "yyyy-mm-dd AD", "2023-07-04 AD"},
        {FMT_DATE, jul4, "DD.MM.YY", "04.07.23"},
        {FMT_DATE, jul4, "", ""},
        {FMT_DATE, jul4, "1YYYY", ""},
        {FMT_DATE, jul4, "YYYY-MOnth", "2023-"},
        // fault: names and the era print the value's, not the token's text
        {FMT_DATE, jul4, "DAY DD MON", "TUESDAY 04 JUL"},
        {FMT_DATE, jul4, "Day, Month dd", "Tuesday, July 04"},
        {FMT_DATE, jul4, "day mon month", "tuesday jul july"},
        {FMT_DATETIME, bc, "YYYY BC", "0044 BC"},
        {FMT_DATETIME, bc, "YYYY-MM-DD ad", "0044-03-15 bc"},
        {FMT_DATETIME, bc, "YYYY", "-043"},
        // fault: the 12-hour clock gives 1 to 12, afternoon from 12:00
        {FMT_DATETIME, aft, "HH:MI:SS AM", "01:05:09 \xE4\xB8\x8B\xE5\x8D\x88"},
        {FMT_DATETIME, noon, "HH:MI pm", "12:00 p.m."},
        {FMT_DATETIME, midnight, "HH:MI am", "12:30 a.m."},
        {FMT_DATETIME, midnight, "HH:MI PM", "12:30 \xE4\xB8\x8A\xE5\x8D\x88"},
        {FMT_DATE, jul4, "HH", "12"},
        // fault: MM is always the month, MI the minute
        {FMT_DATETIME, aft, "MM-DD HH24:MM", "07-04 13:07"},
        {FMT_DATETIME, aft, "MM/DD HH24:MI", "07/04 13:05"},
        {FMT_DATETIME, aft, "hh24:mi:sssss", "13:05:09.250"},
        {FMT_DATETIME, dt_of(2023, 7, 4, 0, 0, 59, 960000), "SSS", "59.9"},
        // fault: time fields are two digits wide
        {FMT_TIME, t1305, "HH24:MI:SS", "13:05:09"},
        {FMT_TIME, t1305, "HH24:MI:ssss", "13:05:09.50"},
        {FMT_TIME, t1305, "HH:MI AM YYYY-MM-DD DAY", "01:05 \xE4\xB8\x8B\xE5\x8D\x88 YYYY-MM-DD DAY"},
        {FMT_TIME, 0, "hh24:mi am", "00:00 a.m."},
    };
    for (const ModelRow& r : rows) {
        FmtFields f;
        // A TIME row holds milliseconds and is split by hand: 47109500 gives 13, 5, 9 and 500 *
        // 1000 = 500000 microseconds. A DATE row takes the other branch as a midnight DATETIME.
        if (r.kind == FMT_TIME) {
            int32_t ms = static_cast<int32_t>(r.value);
            f = FmtFields{FMT_TIME, 0, 0, 0, 0, ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000 * 1000, false};
        } else {
            f = fields_of_dt(r.value, r.kind);
        }
        EXPECT_EQ(print(f, r.model), r.text) << r.model;
    }
}

// Fields the model leaves out fall back to 1970-01-01 and time zero, so 2023-07 reads as the first
// of July. HH accepts 13 when the model names no meridian and refuses it when it does. The
// meridian in the text decides, not the one in the model: 12:05 am read under PM gives 00:05.
TEST(DtFormat, ReadingByModel) {
    struct Row {
        const char* text;
        const char* model;
        DtStatus st;
        int64_t value;
    } rows[] = {
        {"07/04/2023", "mm/dd/yyyy", DT_OK, dt_of(2023, 7, 4)},
        // fault: the separators of the model are those of the text
        {"07-04-2023", "mm/dd/yyyy", DT_BAD, 0},
        {"07-04-2023", "MM-DD-YYYY", DT_OK, dt_of(2023, 7, 4)},
        {"2023-07", "YYYY-MM", DT_OK, dt_of(2023, 7, 1)},
        {"2023-07", "YYYY-MM ", DT_BAD, 0},
        {"2023-07-04 13:05:09", "YYYY-MM-DD HH24:MI:SS", DT_OK, dt_of(2023, 7, 4, 13, 5, 9)},
        {"2023-07-04 13:05:09", "YYYY-MM-DD HH:MI:SS", DT_OK, dt_of(2023, 7, 4, 13, 5, 9)},
        // fault: hour models read the hour, with the meridian when named
        {"2023-07-04 01:05:09 PM", "YYYY-MM-DD HH:MI:SS AM", DT_OK, dt_of(2023, 7, 4, 13, 5, 9)},
        {"2023-07-04 12:05 am", "YYYY-MM-DD HH:MI PM", DT_OK, dt_of(2023, 7, 4, 0, 5)},
        {"2023-07-04 13:05 PM", "YYYY-MM-DD HH:MI PM", DT_BAD, 0},
        {"13:05:09", "HH24:MI:SS", DT_OK, dt_of(1970, 1, 1, 13, 5, 9)},
        {"04 JUL 2023", "DD MON YYYY", DT_OK, dt_of(2023, 7, 4)},
        {"Tuesday, july 4, 2023", "Day, month DD, YYYY", DT_OK, dt_of(2023, 7, 4)},
        {"0044-03-15 BC", "YYYY-MM-DD AD", DT_OK, dt_of(-43, 3, 15)},
        {"2023-07-04 13:05:09.25", "YYYY-MM-DD HH24:MI:SSSS", DT_OK, dt_of(2023, 7, 4, 13, 5, 9, 250000)},
        {"2023-02-29", "YYYY-MM-DD", DT_BAD, 0},
        {"2023-07-04", "", DT_BAD, 0},
        {"2023-07-04", "YYYY-MM-DD Q", DT_BAD, 0},
        {"2023-07-04x", "YYYY-MM-DD", DT_BAD, 0},
        {"2023-07-", "YYYY-MM-DD", DT_BAD, 0},
        {"  2023-07-04  ", "YYYY-MM-DD", DT_OK, dt_of(2023, 7, 4)},
        // A field named twice: the four-digit year and the 24-hour clock win.
        {"1999 99", "YYYY YY", DT_OK, dt_of(1999, 1, 1)},
        {"99 1999", "YY YYYY", DT_OK, dt_of(1999, 1, 1)},
        {"13 01", "HH24 HH", DT_OK, dt_of(1970, 1, 1, 13)},
        {"01 13", "HH HH24", DT_OK, dt_of(1970, 1, 1, 13)},
        {"99999-12-31 23:59:59.999999", "YYYY-MM-DD HH24:MI:SSSSSSSS", DT_OK, DT_MAX},
    };
    for (const Row& r : rows) {
        int64_t v = -1;
        EXPECT_EQ(dt_parse_model(r.text, std::strlen(r.text), r.model, std::strlen(r.model), &v, nullptr), r.st)
            << r.text << " / " << r.model;
        // The value of a DT_BAD row is a filler and is not compared.
        if (r.st == DT_OK) { EXPECT_EQ(v, r.value) << r.text; }
    }
    // Whatever a model with an era prints of a DATETIME, the model reads back.
    for (const char* model : {"YYYY-MM-DD HH24:MI:SSSSSSSS BC", "DD Month YYYY HH:MI:SSSSSSSS AM AD", "Day MON DD YYYY hh24.mi.ssssssss AD"}) {
        // The odd microsecond in 250001 survives only if all six fraction digits of SSSSSSSS are
        // printed and read. Year -99998 prints as 99999 BC, so the era alone tells its year from
        // 99999 AD.
        for (int64_t v : {dt_of(2023, 7, 4, 13, 5, 9, 250001), dt_of(1, 1, 1), dt_of(-99998, 1, 1, 0, 0, 1), dt_of(99999, 12, 31, 23, 59, 59)}) {
            std::string s = print(fields_of_dt(v, FMT_DATETIME), model);
            int64_t back = -1;
            ASSERT_EQ(dt_parse_model(s.data(), s.size(), model, std::strlen(model), &back, nullptr), DT_OK) << s;
            EXPECT_EQ(back, v) << s;
        }
    }
}

}  // namespace

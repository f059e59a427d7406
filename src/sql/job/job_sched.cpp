// The recurrence text: FREQ=<frequency>; then items NAME=value[,value...];
// each ending with ';'. Words compare without regard to ASCII case. The text
// is cut into words, integers and the marks = , ; - by a scanner of its own:
// the text is a setting of a job, not SQL, so neither comments nor quoted
// names have a meaning in it.
#include "sql/job/job_sched.h"

#include <cctype>
#include <cstring>

#include "runtime/error.h"
#include "runtime/mem.h"
#include "types/datetime/dt_calendar.h"

namespace zv::sql {

namespace {

enum TokKind { T_END, T_WORD, T_INT, T_MARK, T_OTHER };

constexpr size_t WORD_MAX = 16;  // longer words name nothing of the grammar

struct SchedTok {
    TokKind kind;
    char mark;                 // T_MARK: one of = , ; -
    int64_t num;               // T_INT, capped past 10^9
    char word[WORD_MAX + 1];   // T_WORD, upper case
};

struct SchedScan {
    const char* p;

    SchedTok next() {
        SchedTok t{};
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
        const unsigned char c = static_cast<unsigned char>(*p);
        if (!c) return t;
        if (std::isdigit(c)) {
            t.kind = T_INT;
            while (std::isdigit(static_cast<unsigned char>(*p))) {
                if (t.num < 1000000000) t.num = t.num * 10 + (*p - '0');
                ++p;
            }
            return t;
        }
        if (std::isalpha(c) || c == '_') {
            t.kind = T_WORD;
            size_t n = 0;
            for (; std::isalnum(static_cast<unsigned char>(*p)) || *p == '_'; ++p, ++n)
                if (n < WORD_MAX) t.word[n] = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
            if (n > WORD_MAX) t.word[0] = '#';  // too long to name anything
            return t;
        }
        ++p;
        t.kind = (c == '=' || c == ',' || c == ';' || c == '-') ? T_MARK : T_OTHER;
        t.mark = static_cast<char>(c);
        return t;
    }
};

bool is_mark(const SchedTok& t, char m) { return t.kind == T_MARK && t.mark == m; }

[[noreturn]] void fail(ErrRow<> row) { rk_throw(LV_ERROR, row); }

struct NameCode {
    const char* name;
    int32_t code;
};

int32_t find_name(const NameCode* table, size_t n, const char* word) {
    for (size_t i = 0; i < n; ++i)
        if (std::strcmp(table[i].name, word) == 0) return table[i].code;
    return -1;
}

const NameCode FREQS[] = {{"YEARLY", JOB_YEARLY}, {"MONTHLY", JOB_MONTHLY},   {"WEEKLY", JOB_WEEKLY},
                          {"DAILY", JOB_DAILY},   {"HOURLY", JOB_HOURLY},     {"MINUTELY", JOB_MINUTELY},
                          {"SECONDLY", JOB_SECONDLY}};
const NameCode MONTHS[] = {{"JANUARY", 1}, {"JAN", 1},  {"FEBRUARY", 2}, {"FEB", 2},       {"MARCH", 3},
                           {"MAR", 3},     {"APRIL", 4}, {"APR", 4},     {"MAY", 5},       {"JUNE", 6},
                           {"JUN", 6},     {"JULY", 7},  {"JUL", 7},     {"AUGUST", 8},    {"AUG", 8},
                           {"SEPTEMBER", 9}, {"SEP", 9}, {"OCTOBER", 10}, {"OCT", 10},     {"NOVEMBER", 11},
                           {"NOV", 11},    {"DECEMBER", 12}, {"DEC", 12}};
const NameCode DAYS[] = {{"MONDAY", 1},   {"MON", 1},   {"TUESDAY", 2},  {"TUES", 2}, {"TUE", 2},
                         {"WEDNESDAY", 3}, {"WED", 3},  {"THURSDAY", 4}, {"THURS", 4}, {"THU", 4},
                         {"FRIDAY", 5},   {"FRI", 5},   {"SATURDAY", 6}, {"SAT", 6},  {"SUNDAY", 0},
                         {"SUN", 0}};

// The items after FREQ: INTERVAL and PERIODS, then the BY lists in the
// record's order.
constexpr int IT_INTERVAL = 0, IT_PERIODS = 1, IT_BY0 = 2;
constexpr int ITEMS = IT_BY0 + BY_LISTS;

struct ItemRule {
    const char* name;
    uint32_t freqs;     // bit per frequency allowed
    uint32_t excludes;  // bit per item that may not come before
    int32_t lo, hi;     // value range
    ErrRow<> err;       // a value out of range
};

constexpr uint32_t F(JobFreq f) { return 1u << f; }
constexpr uint32_t ANY = F(JOB_YEARLY) | F(JOB_MONTHLY) | F(JOB_WEEKLY) | F(JOB_DAILY) | F(JOB_HOURLY) |
                         F(JOB_MINUTELY) | F(JOB_SECONDLY);
constexpr uint32_t B(int b) { return 1u << (IT_BY0 + b); }

const ItemRule RULES[ITEMS] = {
    {"INTERVAL", ANY, 0, 0, 999, ERR_JOB_SCHED_INTERVAL},
    {"PERIODS", ANY, 0, 0, 999, ERR_JOB_SCHED_PERIODS},
    {"BYMONTH", F(JOB_YEARLY), B(BY_YEARDAY) | B(BY_DATE), 1, 12, ERR_JOB_SCHED_MONTH},
    {"BYWEEKNO", F(JOB_YEARLY) | F(JOB_MONTHLY), B(BY_YEARDAY) | B(BY_MONTHDAY) | B(BY_DAY), 1, 53,
     ERR_JOB_SCHED_WEEKNO},
    {"BYYEARDAY", F(JOB_YEARLY), B(BY_MONTH) | B(BY_DATE) | B(BY_DAY) | B(BY_MONTHDAY) | B(BY_WEEKNO), 1, 366,
     ERR_JOB_SCHED_YEARDAY},
    {"BYDATE", F(JOB_YEARLY), B(BY_MONTH) | B(BY_YEARDAY) | B(BY_DAY) | B(BY_MONTHDAY) | B(BY_WEEKNO), 101, 1231,
     ERR_JOB_SCHED_DATE},
    {"BYMONTHDAY", F(JOB_YEARLY) | F(JOB_MONTHLY), B(BY_YEARDAY) | B(BY_DATE) | B(BY_DAY) | B(BY_WEEKNO), 1, 31,
     ERR_JOB_SCHED_MONTHDAY},
    {"BYDAY", F(JOB_YEARLY) | F(JOB_MONTHLY) | F(JOB_WEEKLY), B(BY_YEARDAY) | B(BY_DATE) | B(BY_MONTHDAY), 0, 6,
     ERR_JOB_SCHED_DAY},
    {"BYHOUR", ANY, 0, 0, 24, ERR_JOB_SCHED_HOUR},
    {"BYMINUTE", ANY, 0, 0, 59, ERR_JOB_SCHED_MINUTE},
    {"BYSECOND", ANY, 0, 0, 59, ERR_JOB_SCHED_SECOND},
    {"BYSETPOS", ANY, 0, 0, 100, ERR_JOB_SCHED_SETPOS},
    {"BYPERIOD", ANY, 0, 0, 59, ERR_JOB_SCHED_PERIOD},
};

// A BYDATE value is written MMDD: 1225 is the 25th of December. February
// the 29th is allowed and falls only in leap years.
int32_t read_date(int64_t v) {
    const int64_t month = v / 100, day = v % 100;
    if (month < 1 || month > 12 || day < 1 || day > zv::types::month_length(2000, static_cast<int>(month)))
        fail(ERR_JOB_SCHED_DATE);
    return static_cast<int32_t>(month << 16 | day);
}

// The largest count a BYDAY value may carry before its day name: the
// weekdays of a month or of a year; a weekly rule takes none.
int32_t max_day_count(uint32_t freq) {
    if (freq == JOB_MONTHLY) return 5;
    if (freq == JOB_YEARLY) return 53;
    return 0;
}

struct SchedParse {
    SchedScan scan;
    SchedTok tok;
    JobSchedule* out;
    MemCtx* ctx;
    uint32_t seen = 0;
    int32_t weeks[SCHED_LIST_MAX] = {};  // the week list, kept also when ctx is null
    int32_t nweeks = 0;

    void advance() { tok = scan.next(); }

    void expect_mark(char m) {
        if (!is_mark(tok, m)) fail(ERR_JOB_SCHED_FORMAT);
        advance();
    }

    // One value of item it; the current token is its first.
    int32_t read_value(int it) {
        const ItemRule& r = RULES[it];
        bool negative = false;
        if (is_mark(tok, '-') && (it == IT_BY0 + BY_MONTHDAY || it == IT_BY0 + BY_DAY)) {
            negative = true;
            advance();
        }
        if (it == IT_BY0 + BY_DAY) return read_day(negative);
        if (it == IT_BY0 + BY_MONTH && tok.kind == T_WORD) {
            const int32_t m = find_name(MONTHS, std::size(MONTHS), tok.word);
            if (m < 0) fail(ERR_JOB_SCHED_MONTH);
            advance();
            return m;
        }
        if (tok.kind != T_INT) fail(ERR_JOB_SCHED_FORMAT);
        const int64_t v = tok.num;
        advance();
        if (v < r.lo || v > r.hi) fail(r.err);
        if (it == IT_BY0 + BY_DATE) return read_date(v);
        return static_cast<int32_t>(negative ? -v : v);
    }

    // [-][count] day-name. A day without a count is every such day of the
    // period.
    int32_t read_day(bool negative) {
        int64_t count = 0;
        if (tok.kind == T_INT) {
            count = tok.num;
            advance();
            if (count < 1 || count > max_day_count(out->freq)) fail(ERR_JOB_SCHED_FREQ);
        } else if (negative) {
            fail(ERR_JOB_SCHED_DAY);
        }
        if (tok.kind != T_WORD) fail(ERR_JOB_SCHED_DAY);
        const int32_t wd = find_name(DAYS, std::size(DAYS), tok.word);
        if (wd < 0) fail(ERR_JOB_SCHED_DAY);
        advance();
        const int32_t c = static_cast<int32_t>(negative ? -count : count);
        return static_cast<int32_t>(static_cast<uint32_t>(c) << 16 | static_cast<uint32_t>(wd));
    }

    void read_item(int it) {
        const ItemRule& r = RULES[it];
        if (!(r.freqs & F(static_cast<JobFreq>(out->freq)))) fail(ERR_JOB_SCHED_FREQ);
        if (seen & r.excludes) fail(ERR_JOB_SCHED_CONFLICT);
        seen |= 1u << it;
        expect_mark('=');
        int32_t vals[SCHED_LIST_MAX];
        int32_t n = 0;
        for (;;) {
            const int32_t v = read_value(it);
            if (n == SCHED_LIST_MAX) fail(ERR_JOB_SCHED_FORMAT);
            vals[n++] = v;
            if (is_mark(tok, ';')) break;
            expect_mark(',');
        }
        advance();
        if (it == IT_INTERVAL || it == IT_PERIODS) {
            if (n != 1) fail(ERR_JOB_SCHED_FORMAT);
            (it == IT_INTERVAL ? out->interval : out->periods) = static_cast<uint32_t>(vals[0]);
            return;
        }
        if (it == IT_BY0 + BY_WEEKNO) {
            std::memcpy(weeks, vals, static_cast<size_t>(n) * sizeof(int32_t));
            nweeks = n;
        }
        if (!ctx) return;
        SchedList& l = out->by[it - IT_BY0];
        l.v = static_cast<int32_t*>(mc_alloc(ctx, static_cast<uint32_t>(n * sizeof(int32_t))));
        std::memcpy(l.v, vals, static_cast<size_t>(n) * sizeof(int32_t));
        l.n = n;
    }

    void run() {
        advance();
        if (tok.kind != T_WORD || std::strcmp(tok.word, "FREQ") != 0) fail(ERR_JOB_SCHED_FORMAT);
        advance();
        expect_mark('=');
        const int32_t f = tok.kind == T_WORD ? find_name(FREQS, std::size(FREQS), tok.word) : -1;
        if (f < 0) fail(ERR_JOB_SCHED_FORMAT);
        out->freq = static_cast<uint32_t>(f);
        advance();
        expect_mark(';');
        while (tok.kind != T_END) {
            if (tok.kind != T_WORD) {
                advance();  // an empty item
                continue;
            }
            int it = 0;
            while (it < ITEMS && std::strcmp(RULES[it].name, tok.word) != 0) ++it;
            if (it == ITEMS) fail(ERR_JOB_SCHED_FORMAT);
            advance();
            read_item(it);
        }
        if (out->interval == 0) out->interval = 1;
    }
};

// Week numbers within a month (a yearly rule that names its months, or a
// monthly one) run from 1 to 5.
void check_month_weeks(const JobSchedule* s, uint32_t seen, const int32_t* weeks, int32_t n) {
    const bool in_month = s->freq == JOB_MONTHLY || (seen & B(BY_MONTH));
    for (int32_t i = 0; in_month && i < n; ++i)
        if (weeks[i] > 5) fail(ERR_JOB_SCHED_WEEKNO);
}

}  // namespace

void parse_job_sched_str(MemCtx* ctx, const char* text, JobSchedule* out) {
    SchedParse p{SchedScan{text ? text : ""}, SchedTok{}, out, ctx, 0, {}, 0};
    p.run();
    check_month_weeks(out, p.seen, p.weeks, p.nweeks);
}

void clr_job_sched_info(JobSchedule* s) {
    for (SchedList& l : s->by) {
        if (l.v) mc_free_owned(l.v);
        l.v = nullptr;
    }
}

}  // namespace zv::sql

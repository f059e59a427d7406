// MIN, MAX and WM_CONCAT of CHAR: steps, NULL inputs, merges of partial
// states and the result that refers to the state.
#include "char_util.h"
#include "types/type_nchar_agg.h"

using namespace zv::types;

namespace {

struct Agg {
    AggInitFn init;
    AggStepFn step;
    AggMergeFn merge;
    AggResultFn result;
};
const Agg kMin = {str_min_ini, str_min, str_min_merge, str_min_result};
const Agg kMax = {str_max_ini, str_max, str_max_merge, str_max_result};
const Agg kConcat = {wm_concat_ini, wm_concat, wm_concat_merge, wm_concat_result};

// A zero-filled state of the executor's size.
struct State {
    alignas(8) char bytes[AGG_STATE_SIZE] = {};
    void* p() { return bytes; }
};

void feed(const Agg& a, State& s, const std::vector<Arg>& values) {
    a.init(s.p());
    for (ZVVar& v : cells_of(values)) a.step(s.p(), &v);
}

std::string result(const Agg& a, State& s) {
    ZVVar out{};
    a.result(s.p(), &out);
    return shown(out);
}

TEST_F(CharTest, Aggregates) {
    struct Case { const Agg* agg; std::vector<Arg> in; std::string want; } cases[] = {
        {&kMax, {S("b"), S("a"), S("c")}, "c"},
        {&kMin, {S("b"), S("a"), S("c")}, "a"},
        {&kMin, {S("a"), S("A")}, "a"},  // of equal values the first stays
        {&kMin, {S("A"), S("a")}, "A"},
        {&kMax, {S("a"), S("A")}, "a"},
        {&kMin, {S(std::string("x\0", 2)), S("x")}, std::string("x\0", 2)},  // equal: trailing zero bytes
        {&kMin, {S("long value number one"), S("long value number zero"), S("m")}, "long value number one"},
        {&kMax, {N(), N()}, "<NULL>"},
        {&kMin, {}, "<NULL>"},
        {&kConcat, {S("a"), N(), S("b")}, "a,b"},
        {&kConcat, {S("a"), S(""), S("b")}, "a,,b"},
        {&kConcat, {S("x")}, "x"},
        {&kConcat, {N()}, "<NULL>"},
        {&kConcat, {}, "<NULL>"},
        {&kConcat, {S(std::string(40, 'p')), S(std::string(40, 'q'))}, std::string(40, 'p') + "," + std::string(40, 'q')},
    };
    for (const Case& c : cases) {
        State s;
        feed(*c.agg, s, c.in);
        EXPECT_EQ(result(*c.agg, s), c.want) << c.want;
    }
}

TEST_F(CharTest, NullInputRecordsNotice964) {
    for (const Agg* a : {&kMin, &kMax, &kConcat}) {
        State s;
        t.thd.err = ErrState{};
        feed(*a, s, {S("a"), N()});
        EXPECT_EQ(t.thd.err.row, 964);
        EXPECT_EQ(t.thd.err.level, LV_NOTICE);
        EXPECT_EQ(result(*a, s), "a");
    }
}

TEST_F(CharTest, MergedStates) {
    struct Case { const Agg* agg; std::vector<Arg> left, right; std::string want; } cases[] = {
        {&kConcat, {S("a"), S("b")}, {S("c")}, "a,b,c"},
        {&kConcat, {}, {S("c"), S("d")}, "c,d"},
        {&kConcat, {S("a")}, {}, "a"},
        {&kConcat, {}, {S("short")}, "short"},
        {&kMin, {S("b")}, {S("a")}, "a"},
        {&kMin, {S("a")}, {S("A")}, "a"},  // the state wins a tie
        {&kMax, {}, {S("z")}, "z"},
        {&kMax, {S("y")}, {}, "y"},
        {&kMax, {S("a long text that sits in the buffer")}, {S("b long text that sits in the buffer")},
         "b long text that sits in the buffer"},
    };
    for (const Case& c : cases) {
        State l, r;
        feed(*c.agg, l, c.left);
        feed(*c.agg, r, c.right);
        c.agg->merge(l.p(), r.p());
        EXPECT_EQ(result(*c.agg, l), c.want) << c.want;
    }
}

TEST_F(CharTest, ResultRefersToTheStateBuffer) {
    State s;
    feed(kConcat, s, {S("first value"), S("second")});
    auto* st = reinterpret_cast<ZVVar*>(s.p());
    ZVVar out{};
    wm_concat_result(s.p(), &out);
    EXPECT_EQ(var_data(&out), st->buf);
    EXPECT_EQ(out.buf, nullptr);
    EXPECT_FALSE(out.cap & CAP_OWNS_OBJ);
    // The state keeps 20 bytes of room beyond what the text needs.
    EXPECT_GE(st->cap & CAP_SIZE_MASK, var_len(st) + 20);
    kConcat.init(s.p());  // releases the buffer
    EXPECT_EQ(st->buf, nullptr);
}

// A partial state crosses to another node as bytes: its travelling form
// holds no address (equal states give equal bytes wherever their buffers
// lie), it stands alone once its source is gone, and merging it gives what
// merging the local state gives.
TEST_F(CharTest, PartialStatesTravelAsBytes) {
    const std::string long_a(50, 'a'), long_b(50, 'b');
    struct Case { const Agg* agg; std::vector<Arg> left, right; std::string want; } cases[] = {
        {&kConcat, {S("a"), S("b")}, {S("c")}, "a,b,c"},
        {&kConcat, {}, {S(long_a)}, long_a},
        {&kConcat, {S("x")}, {}, "x"},
        {&kMin, {S(long_b)}, {S(long_a)}, long_a},
        {&kMin, {S("b")}, {S("a")}, "a"},
        {&kMax, {}, {S(long_b)}, long_b},
        {&kMax, {S(long_b)}, {S(long_a)}, long_b},
    };
    for (const Case& c : cases) {
        State l, r, twin;
        feed(*c.agg, l, c.left);
        feed(*c.agg, r, c.right);
        feed(*c.agg, twin, c.right);
        std::string form(str_agg_travel_len(r.p()), '\0');
        str_agg_travel_form(r.p(), form.data());
        std::string twin_form(str_agg_travel_len(twin.p()), '\0');
        str_agg_travel_form(twin.p(), twin_form.data());
        EXPECT_EQ(form, twin_form) << c.want;
        c.agg->init(r.p());
        c.agg->init(twin.p());
        // Received somewhere else, aligned as the transport delivers it.
        std::vector<uint64_t> arrived((form.size() + 7) / 8);
        std::memcpy(arrived.data(), form.data(), form.size());
        c.agg->merge(l.p(), arrived.data());
        EXPECT_EQ(result(*c.agg, l), c.want) << c.want;
        c.agg->init(l.p());
    }
}

}  // namespace


// The installed document tokenizers over TCP: a text cut by a vocabulary
// into its tokens in text order (offset and length) or its distinct tokens
// (count and length), from CHAR and CLOB text, appended after what the
// table holds; unknown vocabularies and names that are no identifiers
// refused.
#include <sys/stat.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "access/fulltext/vocab.h"
#include "pl_wire_cases.h"
#include "wire_client.h"
#include "zv_proc.h"

using zvp::Folder;
using zvp::start_listening;
using zvw::Session;

namespace {

// The items of a ';'-separated value, sorted (the distinct tokens come in
// no fixed order); an error or "null" as it stands.
std::string sorted_items(const std::string& v) {
    if (v.empty() || v[0] == 'E' || v == "null") return v;
    std::vector<std::string> items;
    std::stringstream in(v);
    for (std::string item; std::getline(in, item, ';');)
        if (!item.empty()) items.push_back(item);
    std::sort(items.begin(), items.end());
    std::string out;
    for (const std::string& i : items) out += i + ";";
    return out;
}

// Writes and compiles a vocabulary into the server's vocabulary folder.
void make_vocabulary(const Folder& f, const std::string& name, const std::string& words) {
    const std::string dir = f.top + "/VOCAB";
    ::mkdir(dir.c_str(), 0700);
    zvp::spit(dir + "/" + name + ".TXT", words);
    const char* was = zv::access::g_voc_dir;
    zv::access::g_voc_dir = dir.c_str();
    zv::access::compile_vocable_table(name.c_str(), false);
    zv::access::g_voc_dir = was;
}

TEST(PackageText, CutsTextWithAVocabulary) {
    Folder f;
    make_vocabulary(f, "ZH", "北京 大学 学生 北京大学");
    zvp::spit(f.top + "/VOCAB/BROKEN.VOC", "not a vocabulary");
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    zvpl::run_sql(
        s, {{"CREATE FUNCTION t1(v VARCHAR, d CLOB, m INTEGER) RETURN VARCHAR IS l ZV_TEXT.TOKEN_ITEMS := "
             "ZV_TEXT.TOKEN_ITEMS(); r VARCHAR(4000) := ''; BEGIN ZV_TEXT.TOKENS1(v, d, l, m); IF l.COUNT = 0 THEN RETURN '-'; END IF; "
             "FOR i IN 1..l.COUNT LOOP r := r || l(i).TOKEN || '@' || l(i).TOKEN_OFFSET || '+' || l(i).TOKEN_LEN || '/' || "
             "NVL(l(i).SPARE, -1) || ';'; END LOOP; RETURN r; END;",
             ""},
            {"CREATE FUNCTION t2(v VARCHAR, d CLOB, m INTEGER) RETURN VARCHAR IS l ZV_TEXT.TOKEN_COUNTS := "
             "ZV_TEXT.TOKEN_COUNTS(); r VARCHAR(4000) := ''; BEGIN ZV_TEXT.TOKENS2(v, d, l, m); IF l.COUNT = 0 THEN RETURN '-'; END IF; "
             "FOR i IN 1..l.COUNT LOOP r := r || l(i).TOKEN || 'x' || l(i).OCCURS || '+' || l(i).TOKEN_LEN || ';'; "
             "END LOOP; RETURN r; END;",
             ""},
            {"CREATE TABLE docs (id INTEGER, body CLOB)", ""},
            {"INSERT INTO docs VALUES (1, 'the cat saw the other cat and the dog')", ""}});
    const struct {
        const char* call;
        const char* tokens;
    } cases[] = {
        // English words as whole runs (modes 8 and 16), repeats kept.
        {"t1('ZH', 'to be or not to be', 24)", "to@0+2/-1;be@3+2/-1;or@6+2/-1;not@9+3/-1;to@13+2/-1;be@16+2/-1;"},
        {"t2('ZH', 'to be or not to be', 24)", "bex2+2;notx1+3;orx1+2;tox2+2;"},
        {"t1('ZH', 'v2.5 x_1', 24)", "v2.5@0+4/-1;x_1@5+3/-1;"},
        // Chinese text cut into the vocabulary's words.
        {"t1('ZH', '北京的大学生', 0)", "北京@0+6/-1;大学@9+6/-1;"},
        {"t2('zh', '北京 北京 北京', 0)", "北京x3+6;"},
        // CLOB text, read whole.
        {"t2('ZH', (SELECT body FROM docs WHERE id = 1), 24)",
         "andx1+3;catx2+3;dogx1+3;otherx1+5;sawx1+3;thex3+3;"},
        // NULL arguments do nothing.
        {"t1(NULL, 'a b', 24)", "-"},
        {"t1('ZH', NULL, 24)", "-"},
        {"t1('ZH', 'a b', NULL)", "-"},
        // Unknown vocabularies and names that are no identifiers.
        {"t1('NOSUCH', 'a b', 24)", "E5229"},
        {"t2('../VOCAB/ZH', 'a b', 24)", "E5296"},
        {"t1('/tmp/ZH', 'a b', 24)", "E5296"},
        {"t1('', 'a b', 24)", "E5296"},
        {"t1('BROKEN', 'a b', 24)", "E5230"},
        // A count stops at 65535.
        {"t2('ZH', REPLICATE('ab ', 70000), 24)", "abx65535+2;"},
    };
    for (const auto& c : cases) {
        const std::string v = zvpl::one_value(s, std::string("SELECT ") + c.call);
        const bool counted = std::string(c.call).rfind("t2", 0) == 0;
        EXPECT_EQ(counted ? sorted_items(v) : v, c.tokens) << c.call;
    }
    zvp::stop(f, pid);
}

TEST(PackageText, AppendsToTheTableItIsGiven) {
    Folder f;
    make_vocabulary(f, "EN", "cat dog");
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    zvpl::run_sql(
        s, {{"CREATE TABLE docs (body CLOB)", ""},
            {"INSERT INTO docs VALUES ('dog')", ""},
            {"CREATE FUNCTION twice RETURN VARCHAR IS l ZV_TEXT.TOKEN_ITEMS := ZV_TEXT.TOKEN_ITEMS(); "
             "r VARCHAR(4000) := ''; d1 VARCHAR(20) := 'cat dog'; d2 CLOB; BEGIN "
             "ZV_TEXT.TOKENS1('EN', d1, l, 24); SELECT body INTO d2 FROM docs; ZV_TEXT.TOKENS1('EN', d2, l, 24); "
             "FOR i IN 1..l.COUNT LOOP r := r || l(i).TOKEN || l(i).TOKEN_OFFSET || ';'; END LOOP; RETURN r; END;",
             ""}});
    EXPECT_EQ(zvpl::one_value(s, "SELECT twice()"), "cat0;dog4;dog0;");
    zvp::stop(f, pid);
}

}  // namespace

// Vocabulary files: compiling sources into the byte trie (checked node by
// node against the breadth-first numbering), loading by name with ASCII
// case ignored, and refusing bad names and malformed compiled files without
// leaving anything in the registry.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "access/fulltext/vocab.h"
#include "test_files.h"
#include "test_thd.h"

using namespace zv::access;

namespace {

// Drives the vocabulary compiler and loader through real files: each test writes a .TXT source
// into a private directory, compiles it to a .VOC file and loads that by name. The fixture points
// the global g_voc_dir at that directory, so a table must be compiled before it is loaded. Loaded
// tables stay registered and are served again by name, which is why the tests use different names.
// A failed compile is observed through raised_row, while a failed load returns null and leaves its
// code in the session's err.row.
class VocabTest : public ::testing::Test {
protected:
    TestThd thd;
    // The process id keeps test processes running at the same time out of each other's files.
    std::string dir = zvt::temp_root() + "/zv_vocab_" + std::to_string(::getpid());
    std::string old_dir = g_voc_dir;

    VocabTest() {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        // g_voc_dir borrows this string's buffer, so dir must not be changed while a test runs;
        // the destructor points the global at a literal before dir is destroyed.
        g_voc_dir = dir.c_str();
    }
    ~VocabTest() override {
        g_voc_dir = "./VOCAB";
        std::filesystem::remove_all(dir);
    }
    void source(const std::string& name, const std::string& text) { zvt::spit(dir + "/" + name + ".TXT", text); }
    // The prefix node n spells, found by walking down from the root.
    std::string spelled(const VocableTable* t, int32_t n) {
        // A child entry packs the node number above the low 8 bits and the edge byte in them. The
        // scan finds the entry leading to n, then recurses to its owner: for AP, node 3, the entry
        // is 3 << 8 | 'P' under node 1, giving "A" + "P". No entry leads to the root, so the
        // recursion ends there with an empty string.
        for (int32_t i = 0; i < static_cast<int32_t>(t->nodes.size()); ++i)
            for (int32_t k = 0; k < t->nodes[static_cast<size_t>(i)].child_count; ++k) {
                const uint32_t e = t->children[static_cast<size_t>(t->nodes[static_cast<size_t>(i)].first_child + k)];
                if (static_cast<int32_t>(e >> 8) == n) return spelled(t, i) + static_cast<char>(e & 0xFF);
            }
        return "";
    }
};

TEST_F(VocabTest, CompilesWordsUpperCasedSortedAndNumbersTheTrieBreadthFirst) {
    source("Fruit", "apple Apple\r\nAPPLE\tbanana\n");
    // raised_row gives -1 when nothing was raised.
    ASSERT_EQ(raised_row([] { compile_vocable_table("Fruit", true); }), -1);
    const VocableTable* t = load_vocable_table("Fruit");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->words.size(), 2u);
    EXPECT_EQ(std::string(t->words[0].text, static_cast<size_t>(t->words[0].len)), "APPLE");
    EXPECT_EQ(std::string(t->words[1].text, static_cast<size_t>(t->words[1].len)), "BANANA");
    // APPLE and BANANA take 5 + 6 bytes, and each word takes one byte more.
    EXPECT_EQ(t->text.size(), 11u + 2u);
    // The words share no prefix, so the trie has the root plus 5 + 6 nodes, and one child entry
    // for each node but the root.
    ASSERT_EQ(t->nodes.size(), 12u);
    EXPECT_EQ(t->children.size(), 11u);
    const char* want[] = {"", "A", "B", "AP", "BA", "APP", "BAN", "APPL", "BANA", "APPLE", "BANAN", "BANANA"};
    for (int32_t n = 0; n < 12; ++n) EXPECT_EQ(spelled(t, n), want[n]) << n;
    for (int32_t n = 0; n < 12; ++n)
        EXPECT_EQ(t->nodes[static_cast<size_t>(n)].word, n == 9 ? 0 : n == 11 ? 1 : -1) << n;
    EXPECT_EQ(t->nodes[0].child_count, 2);
    EXPECT_EQ(voc_child(t, 0, 'A'), 1);
    // The lookup compares bytes exactly; callers must upper-case ASCII letters before walking the
    // trie.
    EXPECT_EQ(voc_child(t, 0, 'a'), -1);
}

TEST_F(VocabTest, APrefixWordKeepsItsNodeAndOneChild) {
    source("ab", "abc ab");
    compile_vocable_table("ab", false);
    const VocableTable* t = load_vocable_table("ab");
    ASSERT_NE(t, nullptr);
    const int32_t ab = voc_child(t, voc_child(t, 0, 'A'), 'B');
    ASSERT_GT(ab, 0);
    // Sorting puts AB before ABC, so they get word numbers 0 and 1 although the source lists them
    // the other way round. A node can end a word and still have children, so a match must not stop
    // at the first word number it meets.
    EXPECT_EQ(t->nodes[static_cast<size_t>(ab)].word, 0);
    EXPECT_EQ(t->nodes[static_cast<size_t>(ab)].child_count, 1);
    EXPECT_EQ(t->nodes[static_cast<size_t>(voc_child(t, ab, 'C'))].word, 1);
}

TEST_F(VocabTest, NamesAreFoundWithoutCaseAndTheFirstLoadKeepsServing) {
    source("Sample", "one two");
    compile_vocable_table("Sample", false);
    const VocableTable* t = load_vocable_table("Sample");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(load_vocable_table("SAMPLE"), t);
    EXPECT_EQ(t->name, "Sample");
    // Recompiling replaces the file only. The table already registered keeps its address and its
    // two words, so pointers held by callers stay valid.
    source("Sample", "three four five");
    compile_vocable_table("Sample", true);
    EXPECT_EQ(load_vocable_table("sample"), t);
    EXPECT_EQ(t->words.size(), 2u);
}

TEST_F(VocabTest, AnEmptySourceGivesOnlyTheRoot) {
    source("blank", " \r\n\t ");
    compile_vocable_table("blank", false);
    const VocableTable* t = load_vocable_table("blank");
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->words.empty());
    ASSERT_EQ(t->nodes.size(), 1u);
    EXPECT_EQ(voc_child(t, 0, 'A'), -1);
}

TEST_F(VocabTest, NamesThatAreNoIdentifiersAreRefused) {
    source("ok", "x");
    // Covers path separators, dots, a space, an empty name and a leading digit. Compile and load
    // must both refuse them, so that a name cannot lead outside the vocabulary directory.
    for (const char* bad : {"../ok", "a/b", "", "1st", "a.b", "a b", "..", "/etc/passwd"}) {
        EXPECT_EQ(raised_row([bad] { compile_vocable_table(bad, false); }), ERR_VOC_NAME) << bad;
        EXPECT_EQ(load_vocable_table(bad), nullptr) << bad;
        EXPECT_EQ(curr_thd()->err.row, ERR_VOC_NAME) << bad;
    }
    EXPECT_EQ(load_vocable_table(nullptr), nullptr);
}

TEST_F(VocabTest, MissingFilesAreReported) {
    EXPECT_EQ(raised_row([] { compile_vocable_table("nosuch", false); }), ERR_VOC_SRC_OPEN);
    EXPECT_EQ(load_vocable_table("nosuch"), nullptr);
    EXPECT_EQ(curr_thd()->err.row, ERR_VOC_MISSING);
    // One byte over the longest permitted word makes the compile itself fail with the format
    // error.
    source("toolong", std::string(VOC_WORD_MAX + 1, 'x'));
    EXPECT_EQ(raised_row([] { compile_vocable_table("toolong", false); }), ERR_VOC_FORMAT);
}

// Each damaged copy of a good compiled file is refused whole; the registry
// keeps nothing, so the same name loads once the file is good again.
TEST_F(VocabTest, DamagedCompiledFilesAreRefusedCleanly) {
    source("good", "alpha beta gamma 北京 北京大学 x y z");
    compile_vocable_table("good", false);
    const std::string image = zvt::slurp(dir + "/good.VOC");
    ASSERT_GT(image.size(), 100u);
    // Takes the image by value and returns a changed copy, so each case damages the good image in
    // one place only. The value is written low byte first: 5 becomes 05 00 00 00.
    auto put_u32 = [](std::string s, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) s[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
        return s;
    };
    const size_t words_at = 50;  // u32 W after the three items
    std::string last_sig = image;
    last_sig[29] = '1';
    std::string bad_first = image;
    bad_first[0] = 'X';
    std::vector<std::pair<const char*, std::string>> cases = {
        {"signature", last_sig},
        {"first byte", bad_first},
        {"truncated", image.substr(0, image.size() - 3)},
        {"half", image.substr(0, image.size() / 2)},
        {"empty", std::string()},
        {"huge word count", put_u32(image, words_at, 0x7FFFFFFF)},
        {"huge byte count", put_u32(image, words_at + 4, 0xFFFFFFF0)},
        // The last node's child count raised: the entries no longer add up.
        {"child count", put_u32(image, image.size() - 4, 5)},
        // The last node's word number past the words.
        {"word number", put_u32(image, image.size() - 8, 1000)},
        // The first child entry of the root pointing past the nodes.
        {"child node", [&] {
             // Skips the 10-byte tag and the four bytes after it to reach the root's first entry.
             // The shift binds tighter than the OR, so the edge byte stays 'A' and only the node
             // number becomes 0xFFFFFF.
             const size_t jump = image.find("Jump Table");
             return put_u32(image, jump + 10 + 4, 'A' | 0xFFFFFFu << 8);
         }()},
    };
    for (const auto& [what, bytes] : cases) {
        zvt::spit(dir + "/bad.VOC", bytes);
        EXPECT_EQ(load_vocable_table("bad"), nullptr) << what;
        EXPECT_EQ(curr_thd()->err.row, ERR_VOC_FORMAT) << what;
    }
    // The same name is reused on purpose: had any refused load left a table behind, this load
    // would not give the eight words of the good image.
    zvt::spit(dir + "/bad.VOC", image);
    const VocableTable* t = load_vocable_table("bad");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->words.size(), 8u);
}

// Sessions may compile one vocabulary at the same moment: each compile
// succeeds and the compiled file is always one whole compile's image.
TEST_F(VocabTest, CompilesOfOneNameAtOnceEachWriteAWholeFile) {
    std::string words;
    for (int i = 0; i < 20000; ++i) words += "w" + std::to_string(i) + " ";
    source("Same", words);
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // Each thread needs a session of its own, since errors are recorded in the current
            // session.
            TestThd own;
            for (int i = 0; i < 25; ++i)
                if (raised_row([] { compile_vocable_table("Same", false); }) != -1) ++failed;
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failed.load(), 0);
    // Loading waits for all 100 compiles to end, because the first load would go on serving its
    // table whatever was written later. A file mixed from two writers would fail to load or miss
    // the count.
    const VocableTable* t = load_vocable_table("Same");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->words.size(), 20000u);
}

}  // namespace

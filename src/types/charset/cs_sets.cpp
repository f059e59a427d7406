// The table of character-set descriptors (sys_charsets, numbered by
// position), its start-up and the look-up by id and by name.
#include <mutex>

#include "runtime/error.h"
#include "types/charset/cs_internal.h"

namespace zv::types {

namespace {

#include "types/charset/cs_tables/sb_maps.inc"

// A 256-entry table whose entry c is c.
template <class T>
constexpr auto make_identity() {
    // An array cannot be returned by value, so the table travels inside a struct and callers take
    // its member v. The empty braces zero the array first, which a constexpr function needs before
    // C++20. The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would
    // not end.
    struct Tab { T v[256]; } t{};
    for (int c = 0; c < 256; ++c) t.v[c] = static_cast<T>(c);
    return t;
}
// Serves as both the lower-case and the upper-case table of the binary set, so a look-up through
// either gives back the byte that went in, 0x41 staying 0x41.
constexpr auto k_identity = make_identity<uint8_t>();

// Byte to code point of the binary set: every byte is the code point of its value.
constexpr auto k_binary_uni = make_identity<uint16_t>();

// Tables of each set (and of each ICU locale), filled in by init_charsets.
CsData d_latin1 = {uni_latin1, nullptr, nullptr, nullptr, nullptr};
// One CsData stands for a set, not for a collation: the five latin2 descriptors point at this same
// object. The encode map that build_tables stores in the second field is therefore built once and
// seen by all of them. The object is not const because that field is written at start-up, while
// the descriptors reach it through a pointer to const.
CsData d_latin2 = {uni_latin2, nullptr, nullptr, nullptr, nullptr};
CsData d_dec8 = {uni_dec8, nullptr, nullptr, nullptr, nullptr};
CsData d_cp850 = {uni_cp850, nullptr, nullptr, nullptr, nullptr};
CsData d_hp8 = {uni_hp8, nullptr, nullptr, nullptr, nullptr};
CsData d_koi8r = {uni_koi8r, nullptr, nullptr, nullptr, nullptr};
CsData d_swe7 = {uni_swe7, nullptr, nullptr, nullptr, nullptr};
CsData d_ascii = {uni_ascii, nullptr, nullptr, nullptr, nullptr};
CsData d_cp1251 = {uni_cp1251, nullptr, nullptr, nullptr, nullptr};
CsData d_hebrew = {uni_hebrew, nullptr, nullptr, nullptr, nullptr};
CsData d_latin7 = {uni_latin7, nullptr, nullptr, nullptr, nullptr};
CsData d_koi8u = {uni_koi8u, nullptr, nullptr, nullptr, nullptr};
CsData d_greek = {uni_greek, nullptr, nullptr, nullptr, nullptr};
CsData d_cp1250 = {uni_cp1250, nullptr, nullptr, nullptr, nullptr};
CsData d_cp1257 = {uni_cp1257, nullptr, nullptr, nullptr, nullptr};
CsData d_latin5 = {uni_latin5, nullptr, nullptr, nullptr, nullptr};
CsData d_armscii8 = {uni_armscii8, nullptr, nullptr, nullptr, nullptr};
CsData d_cp866 = {uni_cp866, nullptr, nullptr, nullptr, nullptr};
CsData d_keybcs2 = {uni_keybcs2, nullptr, nullptr, nullptr, nullptr};
CsData d_macce = {uni_macce, nullptr, nullptr, nullptr, nullptr};
CsData d_macroman = {uni_macroman, nullptr, nullptr, nullptr, nullptr};
CsData d_cp852 = {uni_cp852, nullptr, nullptr, nullptr, nullptr};
CsData d_cp1256 = {uni_cp1256, nullptr, nullptr, nullptr, nullptr};
CsData d_geostd8 = {uni_geostd8, nullptr, nullptr, nullptr, nullptr};
CsData d_tis620 = {uni_tis620, nullptr, nullptr, nullptr, nullptr};
// The binary set gets a code point table like the other single-byte sets, so build_tables can
// build its encode map in the same loop without a special case.
CsData d_binary = {k_binary_uni.v, nullptr, nullptr, nullptr, nullptr};
// The address of the map is fixed here, but its contents stay empty until init_mb_maps has run.
// Decoding through it earlier would read zeros, and encoding would follow a null page pointer in
// encode_map_get.
CsData d_gbk = {nullptr, nullptr, &mb_gbk, nullptr, nullptr};
CsData d_gb2312 = {nullptr, nullptr, &mb_gb2312, nullptr, nullptr};
CsData d_big5 = {nullptr, nullptr, &mb_big5, nullptr, nullptr};
CsData d_cp932 = {nullptr, nullptr, &mb_cp932, nullptr, nullptr};
// Points at the cp932 map, so sjis and cp932 decode and encode alike, and a change to that map
// changes both sets. They stay apart through their own descriptors, set names and handler objects.
CsData d_sjis = {nullptr, nullptr, &mb_cp932, nullptr, nullptr};
CsData d_euckr = {nullptr, nullptr, &mb_euckr, nullptr, nullptr};
CsData d_ujis = {nullptr, nullptr, &mb_ujis, nullptr, nullptr};
CsData d_eucjpms = {nullptr, nullptr, &mb_eucjpms, nullptr, nullptr};
CsData d_uca_unicode = {nullptr, nullptr, nullptr, "", nullptr};
// A locale's object is shared by two descriptors, one for utf8 and one for ucs2: this one serves
// the collations numbered 193 and 129. Both therefore use the same collator slot, and the locale
// needs no knowledge of the encoding.
CsData d_uca_icelandic = {nullptr, nullptr, nullptr, "is", nullptr};
CsData d_uca_latvian = {nullptr, nullptr, nullptr, "lv", nullptr};
CsData d_uca_romanian = {nullptr, nullptr, nullptr, "ro", nullptr};
CsData d_uca_slovenian = {nullptr, nullptr, nullptr, "sl", nullptr};
CsData d_uca_polish = {nullptr, nullptr, nullptr, "pl", nullptr};
CsData d_uca_estonian = {nullptr, nullptr, nullptr, "et", nullptr};
CsData d_uca_spanish = {nullptr, nullptr, nullptr, "es", nullptr};
CsData d_uca_swedish = {nullptr, nullptr, nullptr, "sv", nullptr};
CsData d_uca_turkish = {nullptr, nullptr, nullptr, "tr", nullptr};
CsData d_uca_czech = {nullptr, nullptr, nullptr, "cs", nullptr};
CsData d_uca_danish = {nullptr, nullptr, nullptr, "da", nullptr};
CsData d_uca_lithuanian = {nullptr, nullptr, nullptr, "lt", nullptr};
CsData d_uca_slovak = {nullptr, nullptr, nullptr, "sk", nullptr};
// The ICU keyword after the @ asks for the traditional Spanish order, in which ch and ll sort as
// letters of their own. The plain "es" above gives the modern order.
CsData d_uca_spanish2 = {nullptr, nullptr, nullptr, "es@collation=traditional", nullptr};
CsData d_uca_roman = {nullptr, nullptr, nullptr, "la", nullptr};
CsData d_uca_persian = {nullptr, nullptr, nullptr, "fa", nullptr};
CsData d_uca_esperanto = {nullptr, nullptr, nullptr, "eo", nullptr};
CsData d_uca_hungarian = {nullptr, nullptr, nullptr, "hu", nullptr};

// Builds the descriptor of a collation over a single-byte set. A null sort means the collation
// works on the bytes themselves, so its collation handler must not read sort_order. The id is not
// a parameter: build_tables derives it from the place in sys_charsets, and number is a separate
// numbering.
CharSet sb_cs(uint32_t number, uint32_t state, const char* csname, const char* name, const uint8_t* ctype,
              const uint8_t* lower, const uint8_t* upper, const uint8_t* sort, const CsData* data,
              const CharsetHandler* cset, const CollationHandler* coll) {
    // The values are matched to the fields of CharSet by position, so a field added or moved there
    // has to be followed here and in the two builders below. The run of five ones is the sort-key
    // multiplier, the two case multipliers, and the shortest and longest character length, in the
    // order in which uni_cs names them.
    return CharSet{number, 0, 0, state, csname, name, "", nullptr, ctype, lower, upper, sort, data,
                   1, 1, 1, 1, 1, 0, 0xFF, ' ', 0, cset, coll};
}

// Builds the descriptor of a collation over a CJK set. The shortest character is one byte, so
// cs_char_len goes on to ask ismbchar; mbmaxlen is 2, or 3 for the sets with three-byte
// characters. The sort table weighs single bytes only, since MbScan takes the weight of a longer
// character from its own bytes.
CharSet mb_cs(uint32_t number, uint32_t state, const char* csname, const char* name, uint32_t mbmaxlen,
              const uint8_t* sort, const CsData* data, const CharsetHandler* cset, const CollationHandler* coll) {
    // The gb18030 table pointers are variables of another source file, so this is not a constant
    // expression and the descriptors built here are filled in during dynamic initialisation. Those
    // pointers must hold their values by then, and static initialisers elsewhere cannot count on
    // finding these descriptors ready. The key multiplier of 1 is enough because a character's key
    // takes as many bytes as the character does.
    return CharSet{number, 0, 0, state, csname, name, "", nullptr, ctype_gb18030, to_lower_gb18030,
                   to_upper_gb18030, sort, data, 1, 1, 1, 1, mbmaxlen, 0, 0xFF, ' ', 0, cset, coll};
}

// UTF-8 and UCS-2 collations; mbminlen 1 is UTF-8 (up to three bytes, case
// changes may grow a text by half), 2 is UCS-2.
CharSet uni_cs(uint32_t number, uint32_t state, const char* csname, const char* name, uint32_t mbminlen,
               uint32_t xfrm, const CsData* data, const CharsetHandler* cset, const CollationHandler* coll) {
    // The multiplier is a whole number, so growth by half is rounded up to 2. A two-byte character
    // whose other case takes three bytes fits in the 4 bytes this allows, where a multiplier of 1
    // would leave room for 2. In UCS-2 a unit keeps its two bytes whatever its case.
    uint8_t case_mult = mbminlen == 1 ? 2 : 1;
    // CS_UNICODE is added here, so the descriptors below need not pass it. The sort table is null,
    // which means the weights come from the collation handler. The longest character is 3 bytes in
    // UTF-8, in line with cs_utf8_decode refusing lead bytes from 0xF0 up, and 2 in UCS-2, where
    // the shortest and the longest are the same.
    return CharSet{number, 0, 0, state | CS_UNICODE, csname, name, "", nullptr, ctype_gb18030,
                   to_lower_gb18030, to_upper_gb18030, nullptr, data, xfrm, case_mult, case_mult,
                   mbminlen, mbminlen == 1 ? 3u : 2u, 0, 0xFF, ' ', 0, cset, coll};
}

// The number at the end of the line is the id that build_tables assigns, here 3, and must agree
// with the place in sys_charsets; the first argument, 28, is not that id. The flags steer the
// look-up by plain set name: check_charset stops at the descriptor with CS_PRIMARY, load_charset
// at the one with CS_BINSORT. The descriptors are not const because start-up writes their ids and
// sort bounds.
CharSet gbk_chinese_ci_cs = mb_cs(28, CS_COMPILED | CS_STRNXFRM | CS_PRIMARY, "gbk", "gbk_chinese_ci", 2, sort_order_gb18030, &d_gbk, &cs_gbk_handler, &coll_mb_ci_handler);  // 3
// No sort table is given, and none is needed: MbBinScan compares raw bytes and takes the space
// itself as the padding weight. Giving this descriptor the _ci handler instead would make MbScan
// read through a null pointer.
CharSet gbk_bin_cs = mb_cs(87, CS_COMPILED | CS_BINSORT, "gbk", "gbk_bin", 2, nullptr, &d_gbk, &cs_gbk_handler, &coll_mb_bin_handler);  // 4
CharSet gb2312_chinese_ci_cs = mb_cs(24, CS_COMPILED | CS_STRNXFRM | CS_PRIMARY, "gb2312", "gb2312_chinese_ci", 2, sort_order_gb18030, &d_gb2312, &cs_gb2312_handler, &coll_mb_ci_handler);  // 5
CharSet gb2312_bin_cs = mb_cs(86, CS_COMPILED | CS_BINSORT, "gb2312", "gb2312_bin", 2, nullptr, &d_gb2312, &cs_gb2312_handler, &coll_mb_bin_handler);  // 6
CharSet big5_chinese_ci_cs = mb_cs(1, CS_COMPILED | CS_STRNXFRM | CS_PRIMARY, "big5", "big5_chinese_ci", 2, sort_order_gb18030, &d_big5, &cs_big5_handler, &coll_mb_ci_handler);  // 7
CharSet big5_bin_cs = mb_cs(84, CS_COMPILED | CS_BINSORT, "big5", "big5_bin", 2, nullptr, &d_big5, &cs_big5_handler, &coll_mb_bin_handler);  // 8
// This is the sole descriptor of its set, so it carries CS_BINSORT and CS_PRIMARY together and the
// plain name finds it under either flag. The character classes are borrowed from latin1, while the
// identity tables leave letters in their case.
CharSet binary_cs = sb_cs(63, CS_COMPILED | CS_BINSORT | CS_PRIMARY, "binary", "binary", ctype_latin1, k_identity.v, k_identity.v, nullptr, &d_binary, &cs_binary_handler, &coll_binary_handler);  // 9
CharSet cp932_japanese_ci_cs = mb_cs(95, CS_COMPILED | CS_STRNXFRM | CS_PRIMARY, "cp932", "cp932_japanese_ci", 2, sort_order_gb18030, &d_cp932, &cs_cp932_handler, &coll_mb_ci_handler);  // 10
CharSet cp932_bin_cs = mb_cs(96, CS_COMPILED | CS_BINSORT, "cp932", "cp932_bin", 2, nullptr, &d_cp932, &cs_cp932_handler, &coll_mb_bin_handler);  // 11
// Comes before the primary latin2 collation in the table but has no CS_PRIMARY, so the plain name
// "latin2" passes over it and it is found by its own name. CS_CSSORT is carried by the descriptors
// whose names end in _cs.
CharSet latin2_czech_cs_cs = sb_cs(2, CS_COMPILED | CS_STRNXFRM | CS_CSSORT, "latin2", "latin2_czech_cs", ctype_latin2, lower_latin2, upper_latin2, sort_latin2_czech_cs, &d_latin2, &cs_sb_handler, &coll_sb_handler);  // 12
CharSet euckr_korean_ci_cs = mb_cs(19, CS_COMPILED | CS_STRNXFRM | CS_PRIMARY, "euckr", "euckr_korean_ci", 2, sort_order_gb18030, &d_euckr, &cs_euckr_handler, &coll_mb_ci_handler);  // 13
CharSet euckr_bin_cs = mb_cs(85, CS_COMPILED | CS_BINSORT, "euckr", "euckr_bin", 2, nullptr, &d_euckr, &cs_euckr_handler, &coll_mb_bin_handler);  // 14
// The length of 3 is for characters led by 0x8F, which mb_char_bytes recognises as three bytes
// long. The ujis descriptors pass 3 for the same reason; the other sets built with mb_cs pass 2.
CharSet eucjpms_japanese_ci_cs = mb_cs(97, CS_COMPILED | CS_STRNXFRM | CS_PRIMARY, "eucjpms", "eucjpms_japanese_ci", 3, sort_order_gb18030, &d_eucjpms, &cs_eucjpms_handler, &coll_mb_ci_handler);  // 15
CharSet eucjpms_bin_cs = mb_cs(98, CS_COMPILED | CS_BINSORT, "eucjpms", "eucjpms_bin", 3, nullptr, &d_eucjpms, &cs_eucjpms_handler, &coll_mb_bin_handler);  // 16
CharSet latin1_swedish_ci_cs = sb_cs(8, CS_COMPILED | CS_STRNXFRM | CS_PRIMARY, "latin1", "latin1_swedish_ci", ctype_latin1, lower_latin1, upper_latin1, sort_latin1_swedish_ci, &d_latin1, &cs_latin1_handler, &coll_sb_handler);  // 17
CharSet latin1_bin_cs = sb_cs(47, CS_COMPILED | CS_BINSORT, "latin1", "latin1_bin", ctype_latin1, lower_latin1, upper_latin1, nullptr, &d_latin1, &cs_latin1_handler, &coll_sb_bin_handler);  // 18
CharSet latin1_german2_ci_cs = sb_cs(31, CS_COMPILED | CS_STRNXFRM, "latin1", "latin1_german2_ci", ctype_latin1, lower_latin1, upper_latin1, sort_latin1_german2_ci, &d_latin1, &cs_latin1_handler, &coll_sb_handler);  // 19
// Uses its own handler object although the functions in it are the same as those of cp932.
// Comparing cset pointers therefore tells the two sets apart, which comparing the maps behind data
// would not.
CharSet sjis_japanese_ci_cs = mb_cs(13, CS_COMPILED | CS_STRNXFRM | CS_PRIMARY, "sjis", "sjis_japanese_ci", 2, sort_order_gb18030, &d_sjis, &cs_sjis_handler, &coll_mb_ci_handler);  // 20
CharSet sjis_bin_cs = mb_cs(88, CS_COMPILED | CS_BINSORT, "sjis", "sjis_bin", 2, nullptr, &d_sjis, &cs_sjis_handler, &coll_mb_bin_handler);  // 21
CharSet tis620_thai_ci_cs = sb_cs(18, CS_COMPILED | CS_STRNXFRM | CS_PRIMARY, "tis620", "tis620_thai_ci", ctype_tis620, lower_tis620, upper_tis620, sort_tis620_thai_ci, &d_tis620, &cs_tis620_handler, &coll_sb_handler);  // 22
CharSet tis620_bin_cs = sb_cs(89, CS_COMPILED | CS_BINSORT, "tis620", "tis620_bin", ctype_tis620, lower_tis620, upper_tis620, nullptr, &d_tis620, &cs_tis620_handler, &coll_sb_bin_handler);  // 23
// The data pointer is null here, as it is for ucs2_bin, utf8_general_ci and utf8_bin: these sets
// have no per-set tables. Code that reads cs->data must first know which family the descriptor
// belongs to.
CharSet ucs2_general_ci_cs = uni_cs(35, CS_COMPILED | CS_STRNXFRM | CS_PRIMARY, "ucs2", "ucs2_general_ci", 2, 1, nullptr, &cs_ucs2_handler, &coll_ucs2_general_handler);  // 24
CharSet ucs2_bin_cs = uni_cs(90, CS_COMPILED | CS_BINSORT, "ucs2", "ucs2_bin", 2, 1, nullptr, &cs_ucs2_handler, &coll_ucs2_bin_handler);  // 25
// From here on the ucs2 collations share coll_uca_handler and differ in their CsData, which
// carries the locale and the collator. A new locale needs a CsData object, a ucs2 and a utf8
// descriptor, and two entries in sys_charsets placed so that the existing ids do not move.
CharSet ucs2_unicode_ci_cs = uni_cs(128, CS_COMPILED | CS_STRNXFRM, "ucs2", "ucs2_unicode_ci", 2, 13, &d_uca_unicode, &cs_ucs2_handler, &coll_uca_handler);  // 26
CharSet ucs2_icelandic_ci_cs = uni_cs(129, CS_COMPILED | CS_STRNXFRM, "ucs2", "ucs2_icelandic_ci", 2, 13, &d_uca_icelandic, &cs_ucs2_handler, &coll_uca_handler);  // 27
CharSet ucs2_latvian_ci_cs = uni_cs(130, CS_COMPILED | CS_STRNXFRM, "ucs2", "ucs2_latvian_ci", 2, 13, &d_uca_latvian, &cs_ucs2_handler, &coll_uca_handler);  // 28
CharSet ucs2_romanian_ci_cs = uni_cs(131, CS_COMPILED | CS_STRNXFRM, "ucs2", "ucs2_romanian_ci", 2, 13, &d_uca_romanian, &cs_ucs2_handler, &coll_uca_handler);  // 29
CharSet ucs2_slovenian_ci_cs = uni_cs(132, CS_COMPILED | CS_STRNXFRM, "ucs2", "ucs2_slovenian_ci", 2, 13, &d_uca_slovenian, &cs_ucs2_handler, &coll_uca_handler);  // 30
CharSet ucs2_polish_ci_cs = uni_cs(133, CS_COMPILED | CS_STRNXFRM, "ucs2", "ucs2_polish_ci", 2, 13, &d_uca_polish, &cs_ucs2_handler, &coll_uca_handler);  // 31
CharSet ucs2_estonian_ci_cs = uni_cs(134, CS_COMPILED | CS_STRNXFRM, "ucs2", "ucs2_estonian_ci", 2, 13, &d_uca_estonian, &cs_ucs2_handler, &coll_uca_handler);  // 32
CharSet ucs2_spanish_ci_cs = uni_cs(135, CS_COMPILED | CS_STRNXFRM, "ucs2", "ucs2_spanish_ci", 2, 13, &d_uca_spanish, &cs_ucs2_handler, &coll_uca_handler);  // 33
CharSet ucs2_swedish_ci_cs = uni_cs(136, CS_COMPILED | CS_STRNXFRM, "ucs2", "ucs2_swedish_ci", 2, 13, &d_uca_swedish, &cs_ucs2_handler, &coll_uca_handler);  // 34
CharSet ucs2_turkish_ci_cs = uni_cs(137, CS_COMPILED | CS_STRNXFRM, "ucs2", "ucs2_turkish_ci", 2, 13, &d_uca_turkish, &cs_ucs2_handler, &coll_uca_handler);  // 35
CharSet ucs2_czech_ci_cs = uni_cs(138, CS_COMPILED | CS_STRNXFRM, "ucs2", "ucs2_czech_ci", 2, 13, &d_uca_czech, &cs_ucs2_handler, &coll_uca_handler);  // 36
CharSet ucs2_danish_ci_cs = uni_cs(139, CS_COMPILED | CS_STRNXFRM, "ucs2", "ucs2_danish_ci", 2, 13, &d_uca_danish, &cs_ucs2_handler, &coll_uca_handler);  // 37
CharSet ucs2_lithuanian_ci_cs = uni_cs(140, CS_COMPILED | CS_STRNXFRM, "ucs2", "ucs2_lithuanian_ci", 2, 13, &d_uca_lithuanian, &cs_ucs2_handler, &coll_uca_handler);  // 38
CharSet ucs2_slovak_ci_cs = uni_cs(141, CS_COMPILED | CS_STRNXFRM, "ucs2", "ucs2_slovak_ci", 2, 13, &d_uca_slovak, &cs_ucs2_handler, &coll_uca_handler);  // 39
CharSet ucs2_spanish2_ci_cs = uni_cs(142, CS_COMPILED | CS_STRNXFRM, "ucs2", "ucs2_spanish2_ci", 2, 13, &d_uca_spanish2, &cs_ucs2_handler, &coll_uca_handler);  // 40
CharSet ucs2_roman_ci_cs = uni_cs(143, CS_COMPILED | CS_STRNXFRM, "ucs2", "ucs2_roman_ci", 2, 13, &d_uca_roman, &cs_ucs2_handler, &coll_uca_handler);  // 41
CharSet ucs2_persian_ci_cs = uni_cs(144, CS_COMPILED | CS_STRNXFRM, "ucs2", "ucs2_persian_ci", 2, 13, &d_uca_persian, &cs_ucs2_handler, &coll_uca_handler);  // 42
CharSet ucs2_esperanto_ci_cs = uni_cs(145, CS_COMPILED | CS_STRNXFRM, "ucs2", "ucs2_esperanto_ci", 2, 13, &d_uca_esperanto, &cs_ucs2_handler, &coll_uca_handler);  // 43
CharSet ucs2_hungarian_ci_cs = uni_cs(146, CS_COMPILED | CS_STRNXFRM, "ucs2", "ucs2_hungarian_ci", 2, 13, &d_uca_hungarian, &cs_ucs2_handler, &coll_uca_handler);  // 44
// This is the descriptor that cs_utf8 hands out as the plain UTF-8 set. Its key multiplier is 2
// where ucs2_general_ci has 1: a general weight is 16 bits wide, which doubles a one-byte
// character but just matches a two-byte unit.
CharSet utf8_general_ci_cs = uni_cs(33, CS_COMPILED | CS_STRNXFRM | CS_PRIMARY, "utf8", "utf8_general_ci", 1, 2, nullptr, &cs_utf8_handler, &coll_utf8_general_handler);  // 45
// The plain name "utf8" means this descriptor to load_charset, because of CS_BINSORT, while
// check_charset stops one slot earlier at utf8_general_ci.
CharSet utf8_bin_cs = uni_cs(83, CS_COMPILED | CS_BINSORT, "utf8", "utf8_bin", 1, 2, nullptr, &cs_utf8_handler, &coll_utf8_bin_handler);  // 46
CharSet utf8_unicode_ci_cs = uni_cs(192, CS_COMPILED | CS_STRNXFRM, "utf8", "utf8_unicode_ci", 1, 9, &d_uca_unicode, &cs_utf8_handler, &coll_uca_handler);  // 47
CharSet utf8_icelandic_ci_cs = uni_cs(193, CS_COMPILED | CS_STRNXFRM, "utf8", "utf8_icelandic_ci", 1, 9, &d_uca_icelandic, &cs_utf8_handler, &coll_uca_handler);  // 48
CharSet utf8_latvian_ci_cs = uni_cs(194, CS_COMPILED | CS_STRNXFRM, "utf8", "utf8_latvian_ci", 1, 9, &d_uca_latvian, &cs_utf8_handler, &coll_uca_handler);  // 49
CharSet utf8_romanian_ci_cs = uni_cs(195, CS_COMPILED | CS_STRNXFRM, "utf8", "utf8_romanian_ci", 1, 9, &d_uca_romanian, &cs_utf8_handler, &coll_uca_handler);  // 50
CharSet utf8_slovenian_ci_cs = uni_cs(196, CS_COMPILED | CS_STRNXFRM, "utf8", "utf8_slovenian_ci", 1, 9, &d_uca_slovenian, &cs_utf8_handler, &coll_uca_handler);  // 51
CharSet utf8_polish_ci_cs = uni_cs(197, CS_COMPILED | CS_STRNXFRM, "utf8", "utf8_polish_ci", 1, 9, &d_uca_polish, &cs_utf8_handler, &coll_uca_handler);  // 52
CharSet utf8_estonian_ci_cs = uni_cs(198, CS_COMPILED | CS_STRNXFRM, "utf8", "utf8_estonian_ci", 1, 9, &d_uca_estonian, &cs_utf8_handler, &coll_uca_handler);  // 53
CharSet utf8_spanish_ci_cs = uni_cs(199, CS_COMPILED | CS_STRNXFRM, "utf8", "utf8_spanish_ci", 1, 9, &d_uca_spanish, &cs_utf8_handler, &coll_uca_handler);  // 54
CharSet utf8_swedish_ci_cs = uni_cs(200, CS_COMPILED | CS_STRNXFRM, "utf8", "utf8_swedish_ci", 1, 9, &d_uca_swedish, &cs_utf8_handler, &coll_uca_handler);  // 55
CharSet utf8_turkish_ci_cs = uni_cs(201, CS_COMPILED | CS_STRNXFRM, "utf8", "utf8_turkish_ci", 1, 9, &d_uca_turkish, &cs_utf8_handler, &coll_uca_handler);  // 56
CharSet utf8_czech_ci_cs = uni_cs(202, CS_COMPILED | CS_STRNXFRM, "utf8", "utf8_czech_ci", 1, 9, &d_uca_czech, &cs_utf8_handler, &coll_uca_handler);  // 57
CharSet utf8_danish_ci_cs = uni_cs(203, CS_COMPILED | CS_STRNXFRM, "utf8", "utf8_danish_ci", 1, 9, &d_uca_danish, &cs_utf8_handler, &coll_uca_handler);  // 58
CharSet utf8_lithuanian_ci_cs = uni_cs(204, CS_COMPILED | CS_STRNXFRM, "utf8", "utf8_lithuanian_ci", 1, 9, &d_uca_lithuanian, &cs_utf8_handler, &coll_uca_handler);  // 59
CharSet utf8_slovak_ci_cs = uni_cs(205, CS_COMPILED | CS_STRNXFRM, "utf8", "utf8_slovak_ci", 1, 9, &d_uca_slovak, &cs_utf8_handler, &coll_uca_handler);  // 60
CharSet utf8_spanish2_ci_cs = uni_cs(206, CS_COMPILED | CS_STRNXFRM, "utf8", "utf8_spanish2_ci", 1, 9, &d_uca_spanish2, &cs_utf8_handler, &coll_uca_handler);  // 61
CharSet utf8_roman_ci_cs = uni_cs(207, CS_COMPILED | CS_STRNXFRM, "utf8", "utf8_roman_ci", 1, 9, &d_uca_roman, &cs_utf8_handler, &coll_uca_handler);  // 62
CharSet utf8_persian_ci_cs = uni_cs(208, CS_COMPILED | CS_STRNXFRM, "utf8", "utf8_persian_ci", 1, 9, &d_uca_persian, &cs_utf8_handler, &coll_uca_handler);  // 63
CharSet utf8_esperanto_ci_cs = uni_cs(209, CS_COMPILED | CS_STRNXFRM, "utf8", "utf8_esperanto_ci", 1, 9, &d_uca_esperanto, &cs_utf8_handler, &coll_uca_handler);  // 64
CharSet utf8_hungarian_ci_cs = uni_cs(210, CS_COMPILED | CS_STRNXFRM, "utf8", "utf8_hungarian_ci", 1, 9, &d_uca_hungarian, &cs_utf8_handler, &coll_uca_handler);  // 65
CharSet ujis_japanese_ci_cs = mb_cs(12, CS_COMPILED | CS_STRNXFRM | CS_PRIMARY, "ujis", "ujis_japanese_ci", 3, sort_order_gb18030, &d_ujis, &cs_ujis_handler, &coll_mb_ci_handler);  // 66
CharSet ujis_bin_cs = mb_cs(91, CS_COMPILED | CS_BINSORT, "ujis", "ujis_bin", 3, nullptr, &d_ujis, &cs_ujis_handler, &coll_mb_bin_handler);  // 67
CharSet cp1250_czech_cs_cs = sb_cs(34, CS_COMPILED | CS_STRNXFRM | CS_CSSORT, "cp1250", "cp1250_czech_cs", ctype_cp1250, lower_cp1250, upper_cp1250, sort_cp1250_czech_cs, &d_cp1250, &cs_sb_handler, &coll_sb_handler);  // 68
CharSet dec8_swedish_ci_cs = sb_cs(3, CS_COMPILED | CS_STRNXFRM | CS_PRIMARY, "dec8", "dec8_swedish_ci", ctype_dec8, lower_dec8, upper_dec8, sort_dec8_swedish_ci, &d_dec8, &cs_sb_handler, &coll_sb_handler);  // 69
CharSet cp850_general_ci_cs = sb_cs(4, CS_COMPILED | CS_STRNXFRM | CS_PRIMARY, "cp850", "cp850_general_ci", ctype_cp850, lower_cp850, upper_cp850, sort_cp850_general_ci, &d_cp850, &cs_sb_handler, &coll_sb_handler);  // 70
// Shares the latin1 tables but uses the general single-byte handler, unlike the descriptors with
// ids 17 to 19, which use cs_latin1_handler. The handler pointer therefore does not tell whether
// two descriptors are of the same set; cs_same_set compares the set names for that.
CharSet latin1_german1_ci_cs = sb_cs(5, CS_COMPILED | CS_STRNXFRM, "latin1", "latin1_german1_ci", ctype_latin1, lower_latin1, upper_latin1, sort_latin1_german1_ci, &d_latin1, &cs_sb_handler, &coll_sb_handler);  // 71
CharSet hp8_english_ci_cs = sb_cs(6, CS_COMPILED | CS_STRNXFRM | CS_PRIMARY, "hp8", "hp8_english_ci", ctype_hp8, lower_hp8, upper_hp8, sort_hp8_english_ci, &d_hp8, &cs_sb_handler, &coll_sb_handler);  // 72
CharSet koi8r_general_ci_cs = sb_cs(7, CS_COMPILED | CS_STRNXFRM | CS_PRIMARY, "koi8r", "koi8r_general_ci", ctype_koi8r, lower_koi8r, upper_koi8r, sort_koi8r_general_ci, &d_koi8r, &cs_sb_handler, &coll_sb_handler);  // 73
CharSet latin2_general_ci_cs = sb_cs(9, CS_COMPILED | CS_STRNXFRM | CS_PRIMARY, "latin2", "latin2_general_ci", ctype_latin2, lower_latin2, upper_latin2, sort_latin2_general_ci, &d_latin2, &cs_sb_handler, &coll_sb_handler);  // 74
CharSet swe7_swedish_ci_cs = sb_cs(10, CS_COMPILED | CS_STRNXFRM | CS_PRIMARY, "swe7", "swe7_swedish_ci", ctype_swe7, lower_swe7, upper_swe7, sort_swe7_swedish_ci, &d_swe7, &cs_sb_handler, &coll_sb_handler);  // 75
CharSet ascii_general_ci_cs = sb_cs(11, CS_COMPILED | CS_STRNXFRM | CS_PRIMARY, "ascii", "ascii_general_ci", ctype_ascii, lower_ascii, upper_ascii, sort_ascii_general_ci, &d_ascii, &cs_sb_handler, &coll_sb_handler);  // 76
// The first cp1251 entry in the table, yet neither flag that find_charset looks for is set. The
// name "cp1251" goes past it to id 101 (cp1251_bin) in load_charset and to id 102
// (cp1251_general_ci) in check_charset, so the order of the entries does not decide the default.
CharSet cp1251_bulgarian_ci_cs = sb_cs(14, CS_COMPILED | CS_STRNXFRM, "cp1251", "cp1251_bulgarian_ci", ctype_cp1251, lower_cp1251, upper_cp1251, sort_cp1251_bulgarian_ci, &d_cp1251, &cs_sb_handler, &coll_sb_handler);  // 77
CharSet latin1_danish_ci_cs = sb_cs(15, CS_COMPILED | CS_STRNXFRM, "latin1", "latin1_danish_ci", ctype_latin1, lower_latin1, upper_latin1, sort_latin1_danish_ci, &d_latin1, &cs_sb_handler, &coll_sb_handler);  // 78
CharSet hebrew_general_ci_cs = sb_cs(16, CS_COMPILED | CS_STRNXFRM | CS_PRIMARY, "hebrew", "hebrew_general_ci", ctype_hebrew, lower_hebrew, upper_hebrew, sort_hebrew_general_ci, &d_hebrew, &cs_sb_handler, &coll_sb_handler);  // 79
CharSet latin7_estonian_cs_cs = sb_cs(20, CS_COMPILED | CS_STRNXFRM | CS_CSSORT, "latin7", "latin7_estonian_cs", ctype_latin7, lower_latin7, upper_latin7, sort_latin7_estonian_cs, &d_latin7, &cs_sb_handler, &coll_sb_handler);  // 80
CharSet latin2_hungarian_ci_cs = sb_cs(21, CS_COMPILED | CS_STRNXFRM, "latin2", "latin2_hungarian_ci", ctype_latin2, lower_latin2, upper_latin2, sort_latin2_hungarian_ci, &d_latin2, &cs_sb_handler, &coll_sb_handler);  // 81
CharSet koi8u_general_ci_cs = sb_cs(22, CS_COMPILED | CS_STRNXFRM | CS_PRIMARY, "koi8u", "koi8u_general_ci", ctype_koi8u, lower_koi8u, upper_koi8u, sort_koi8u_general_ci, &d_koi8u, &cs_sb_handler, &coll_sb_handler);  // 82
CharSet cp1251_ukrainian_ci_cs = sb_cs(23, CS_COMPILED | CS_STRNXFRM, "cp1251", "cp1251_ukrainian_ci", ctype_cp1251, lower_cp1251, upper_cp1251, sort_cp1251_ukrainian_ci, &d_cp1251, &cs_sb_handler, &coll_sb_handler);  // 83
CharSet greek_general_ci_cs = sb_cs(25, CS_COMPILED | CS_STRNXFRM | CS_PRIMARY, "greek", "greek_general_ci", ctype_greek, lower_greek, upper_greek, sort_greek_general_ci, &d_greek, &cs_sb_handler, &coll_sb_handler);  // 84
CharSet cp1250_general_ci_cs = sb_cs(26, CS_COMPILED | CS_STRNXFRM | CS_PRIMARY, "cp1250", "cp1250_general_ci", ctype_cp1250, lower_cp1250, upper_cp1250, sort_cp1250_general_ci, &d_cp1250, &cs_sb_handler, &coll_sb_handler);  // 85
CharSet latin2_croatian_ci_cs = sb_cs(27, CS_COMPILED | CS_STRNXFRM, "latin2", "latin2_croatian_ci", ctype_latin2, lower_latin2, upper_latin2, sort_latin2_croatian_ci, &d_latin2, &cs_sb_handler, &coll_sb_handler);  // 86
CharSet cp1257_lithuanian_ci_cs = sb_cs(29, CS_COMPILED | CS_STRNXFRM, "cp1257", "cp1257_lithuanian_ci", ctype_cp1257, lower_cp1257, upper_cp1257, sort_cp1257_lithuanian_ci, &d_cp1257, &cs_sb_handler, &coll_sb_handler);  // 87
CharSet latin5_turkish_ci_cs = sb_cs(30, CS_COMPILED | CS_STRNXFRM | CS_PRIMARY, "latin5", "latin5_turkish_ci", ctype_latin5, lower_latin5, upper_latin5, sort_latin5_turkish_ci, &d_latin5, &cs_sb_handler, &coll_sb_handler);  // 88
CharSet armscii8_general_ci_cs = sb_cs(32, CS_COMPILED | CS_STRNXFRM | CS_PRIMARY, "armscii8", "armscii8_general_ci", ctype_armscii8, lower_armscii8, upper_armscii8, sort_armscii8_general_ci, &d_armscii8, &cs_sb_handler, &coll_sb_handler);  // 89
CharSet cp866_general_ci_cs = sb_cs(36, CS_COMPILED | CS_STRNXFRM | CS_PRIMARY, "cp866", "cp866_general_ci", ctype_cp866, lower_cp866, upper_cp866, sort_cp866_general_ci, &d_cp866, &cs_sb_handler, &coll_sb_handler);  // 90
CharSet keybcs2_general_ci_cs = sb_cs(37, CS_COMPILED | CS_STRNXFRM | CS_PRIMARY, "keybcs2", "keybcs2_general_ci", ctype_keybcs2, lower_keybcs2, upper_keybcs2, sort_keybcs2_general_ci, &d_keybcs2, &cs_sb_handler, &coll_sb_handler);  // 91
CharSet macce_general_ci_cs = sb_cs(38, CS_COMPILED | CS_STRNXFRM | CS_PRIMARY, "macce", "macce_general_ci", ctype_macce, lower_macce, upper_macce, sort_macce_general_ci, &d_macce, &cs_sb_handler, &coll_sb_handler);  // 92
CharSet macroman_general_ci_cs = sb_cs(39, CS_COMPILED | CS_STRNXFRM | CS_PRIMARY, "macroman", "macroman_general_ci", ctype_macroman, lower_macroman, upper_macroman, sort_macroman_general_ci, &d_macroman, &cs_sb_handler, &coll_sb_handler);  // 93
CharSet cp852_general_ci_cs = sb_cs(40, CS_COMPILED | CS_STRNXFRM | CS_PRIMARY, "cp852", "cp852_general_ci", ctype_cp852, lower_cp852, upper_cp852, sort_cp852_general_ci, &d_cp852, &cs_sb_handler, &coll_sb_handler);  // 94
// Primary for latin7 although latin7_estonian_cs has the lower id of 80. Moving CS_PRIMARY to
// another descriptor of a set changes which one check_charset stops at, and setting it on two
// would let the earlier slot win.
CharSet latin7_general_ci_cs = sb_cs(41, CS_COMPILED | CS_STRNXFRM | CS_PRIMARY, "latin7", "latin7_general_ci", ctype_latin7, lower_latin7, upper_latin7, sort_latin7_general_ci, &d_latin7, &cs_sb_handler, &coll_sb_handler);  // 95
CharSet latin7_general_cs_cs = sb_cs(42, CS_COMPILED | CS_STRNXFRM | CS_CSSORT, "latin7", "latin7_general_cs", ctype_latin7, lower_latin7, upper_latin7, sort_latin7_general_cs, &d_latin7, &cs_sb_handler, &coll_sb_handler);  // 96
CharSet macce_bin_cs = sb_cs(43, CS_COMPILED | CS_BINSORT, "macce", "macce_bin", ctype_macce, lower_macce, upper_macce, nullptr, &d_macce, &cs_sb_handler, &coll_sb_bin_handler);  // 97
CharSet cp1250_croatian_ci_cs = sb_cs(44, CS_COMPILED | CS_STRNXFRM, "cp1250", "cp1250_croatian_ci", ctype_cp1250, lower_cp1250, upper_cp1250, sort_cp1250_croatian_ci, &d_cp1250, &cs_sb_handler, &coll_sb_handler);  // 98
CharSet latin1_general_ci_cs = sb_cs(48, CS_COMPILED | CS_STRNXFRM, "latin1", "latin1_general_ci", ctype_latin1, lower_latin1, upper_latin1, sort_latin1_general_ci, &d_latin1, &cs_sb_handler, &coll_sb_handler);  // 99
CharSet latin1_general_cs_cs = sb_cs(49, CS_COMPILED | CS_STRNXFRM | CS_CSSORT, "latin1", "latin1_general_cs", ctype_latin1, lower_latin1, upper_latin1, sort_latin1_general_cs, &d_latin1, &cs_sb_handler, &coll_sb_handler);  // 100
CharSet cp1251_bin_cs = sb_cs(50, CS_COMPILED | CS_BINSORT, "cp1251", "cp1251_bin", ctype_cp1251, lower_cp1251, upper_cp1251, nullptr, &d_cp1251, &cs_sb_handler, &coll_sb_bin_handler);  // 101
CharSet cp1251_general_ci_cs = sb_cs(51, CS_COMPILED | CS_STRNXFRM | CS_PRIMARY, "cp1251", "cp1251_general_ci", ctype_cp1251, lower_cp1251, upper_cp1251, sort_cp1251_general_ci, &d_cp1251, &cs_sb_handler, &coll_sb_handler);  // 102
CharSet cp1251_general_cs_cs = sb_cs(52, CS_COMPILED | CS_STRNXFRM | CS_CSSORT, "cp1251", "cp1251_general_cs", ctype_cp1251, lower_cp1251, upper_cp1251, sort_cp1251_general_cs, &d_cp1251, &cs_sb_handler, &coll_sb_handler);  // 103
CharSet macroman_bin_cs = sb_cs(53, CS_COMPILED | CS_BINSORT, "macroman", "macroman_bin", ctype_macroman, lower_macroman, upper_macroman, nullptr, &d_macroman, &cs_sb_handler, &coll_sb_bin_handler);  // 104
CharSet cp1256_general_ci_cs = sb_cs(57, CS_COMPILED | CS_STRNXFRM | CS_PRIMARY, "cp1256", "cp1256_general_ci", ctype_cp1256, lower_cp1256, upper_cp1256, sort_cp1256_general_ci, &d_cp1256, &cs_sb_handler, &coll_sb_handler);  // 105
CharSet cp1257_bin_cs = sb_cs(58, CS_COMPILED | CS_BINSORT, "cp1257", "cp1257_bin", ctype_cp1257, lower_cp1257, upper_cp1257, nullptr, &d_cp1257, &cs_sb_handler, &coll_sb_bin_handler);  // 106
CharSet cp1257_general_ci_cs = sb_cs(59, CS_COMPILED | CS_STRNXFRM | CS_PRIMARY, "cp1257", "cp1257_general_ci", ctype_cp1257, lower_cp1257, upper_cp1257, sort_cp1257_general_ci, &d_cp1257, &cs_sb_handler, &coll_sb_handler);  // 107
CharSet armscii8_bin_cs = sb_cs(64, CS_COMPILED | CS_BINSORT, "armscii8", "armscii8_bin", ctype_armscii8, lower_armscii8, upper_armscii8, nullptr, &d_armscii8, &cs_sb_handler, &coll_sb_bin_handler);  // 108
CharSet ascii_bin_cs = sb_cs(65, CS_COMPILED | CS_BINSORT, "ascii", "ascii_bin", ctype_ascii, lower_ascii, upper_ascii, nullptr, &d_ascii, &cs_sb_handler, &coll_sb_bin_handler);  // 109
CharSet cp1250_bin_cs = sb_cs(66, CS_COMPILED | CS_BINSORT, "cp1250", "cp1250_bin", ctype_cp1250, lower_cp1250, upper_cp1250, nullptr, &d_cp1250, &cs_sb_handler, &coll_sb_bin_handler);  // 110
CharSet cp1256_bin_cs = sb_cs(67, CS_COMPILED | CS_BINSORT, "cp1256", "cp1256_bin", ctype_cp1256, lower_cp1256, upper_cp1256, nullptr, &d_cp1256, &cs_sb_handler, &coll_sb_bin_handler);  // 111
CharSet cp866_bin_cs = sb_cs(68, CS_COMPILED | CS_BINSORT, "cp866", "cp866_bin", ctype_cp866, lower_cp866, upper_cp866, nullptr, &d_cp866, &cs_sb_handler, &coll_sb_bin_handler);  // 112
CharSet dec8_bin_cs = sb_cs(69, CS_COMPILED | CS_BINSORT, "dec8", "dec8_bin", ctype_dec8, lower_dec8, upper_dec8, nullptr, &d_dec8, &cs_sb_handler, &coll_sb_bin_handler);  // 113
CharSet greek_bin_cs = sb_cs(70, CS_COMPILED | CS_BINSORT, "greek", "greek_bin", ctype_greek, lower_greek, upper_greek, nullptr, &d_greek, &cs_sb_handler, &coll_sb_bin_handler);  // 114
CharSet hebrew_bin_cs = sb_cs(71, CS_COMPILED | CS_BINSORT, "hebrew", "hebrew_bin", ctype_hebrew, lower_hebrew, upper_hebrew, nullptr, &d_hebrew, &cs_sb_handler, &coll_sb_bin_handler);  // 115
CharSet hp8_bin_cs = sb_cs(72, CS_COMPILED | CS_BINSORT, "hp8", "hp8_bin", ctype_hp8, lower_hp8, upper_hp8, nullptr, &d_hp8, &cs_sb_handler, &coll_sb_bin_handler);  // 116
CharSet keybcs2_bin_cs = sb_cs(73, CS_COMPILED | CS_BINSORT, "keybcs2", "keybcs2_bin", ctype_keybcs2, lower_keybcs2, upper_keybcs2, nullptr, &d_keybcs2, &cs_sb_handler, &coll_sb_bin_handler);  // 117
CharSet koi8r_bin_cs = sb_cs(74, CS_COMPILED | CS_BINSORT, "koi8r", "koi8r_bin", ctype_koi8r, lower_koi8r, upper_koi8r, nullptr, &d_koi8r, &cs_sb_handler, &coll_sb_bin_handler);  // 118
CharSet koi8u_bin_cs = sb_cs(75, CS_COMPILED | CS_BINSORT, "koi8u", "koi8u_bin", ctype_koi8u, lower_koi8u, upper_koi8u, nullptr, &d_koi8u, &cs_sb_handler, &coll_sb_bin_handler);  // 119
CharSet latin2_bin_cs = sb_cs(77, CS_COMPILED | CS_BINSORT, "latin2", "latin2_bin", ctype_latin2, lower_latin2, upper_latin2, nullptr, &d_latin2, &cs_sb_handler, &coll_sb_bin_handler);  // 120
CharSet latin5_bin_cs = sb_cs(78, CS_COMPILED | CS_BINSORT, "latin5", "latin5_bin", ctype_latin5, lower_latin5, upper_latin5, nullptr, &d_latin5, &cs_sb_handler, &coll_sb_bin_handler);  // 121
CharSet latin7_bin_cs = sb_cs(79, CS_COMPILED | CS_BINSORT, "latin7", "latin7_bin", ctype_latin7, lower_latin7, upper_latin7, nullptr, &d_latin7, &cs_sb_handler, &coll_sb_bin_handler);  // 122
CharSet cp850_bin_cs = sb_cs(80, CS_COMPILED | CS_BINSORT, "cp850", "cp850_bin", ctype_cp850, lower_cp850, upper_cp850, nullptr, &d_cp850, &cs_sb_handler, &coll_sb_bin_handler);  // 123
CharSet cp852_bin_cs = sb_cs(81, CS_COMPILED | CS_BINSORT, "cp852", "cp852_bin", ctype_cp852, lower_cp852, upper_cp852, nullptr, &d_cp852, &cs_sb_handler, &coll_sb_bin_handler);  // 124
CharSet swe7_bin_cs = sb_cs(82, CS_COMPILED | CS_BINSORT, "swe7", "swe7_bin", ctype_swe7, lower_swe7, upper_swe7, nullptr, &d_swe7, &cs_sb_handler, &coll_sb_bin_handler);  // 125
CharSet geostd8_general_ci_cs = sb_cs(92, CS_COMPILED | CS_STRNXFRM | CS_PRIMARY, "geostd8", "geostd8_general_ci", ctype_geostd8, lower_geostd8, upper_geostd8, sort_geostd8_general_ci, &d_geostd8, &cs_sb_handler, &coll_sb_handler);  // 126
CharSet geostd8_bin_cs = sb_cs(93, CS_COMPILED | CS_BINSORT, "geostd8", "geostd8_bin", ctype_geostd8, lower_geostd8, upper_geostd8, nullptr, &d_geostd8, &cs_sb_handler, &coll_sb_bin_handler);  // 127
CharSet latin1_spanish_ci_cs = sb_cs(94, CS_COMPILED | CS_STRNXFRM, "latin1", "latin1_spanish_ci", ctype_latin1, lower_latin1, upper_latin1, sort_latin1_spanish_ci, &d_latin1, &cs_sb_handler, &coll_sb_handler);  // 128

// Guards build_tables, so the tables are built once however many threads ask for it.
std::once_flag g_init_once;
// Indexed by id - 1, the same as sys_charsets. The entries are false until build_tables has probed
// the sets, so an answer asked for too early is "not compatible" rather than a wrong yes.
bool g_ascii_compatible[CS_SLOTS];

// Tries the property out instead of listing the sets: bytes 0x01 to 0x7F must each decode to the
// code point of the same value and encode back to the same byte. The first failure decides. The
// set's decoding and encoding tables must be built before this runs.
bool probe_ascii(const CharSet* cs) {
    for (int c = 1; c < 0x80; ++c) {
        char b = static_cast<char>(c), out[4];
        uint32_t wc = 0;
        // Just one byte is offered, and a result other than 1 counts as a failure, error codes
        // included. UCS-2 drops out at the first round, since its unit is two bytes; swe7 drops
        // out where a byte stands for something other than its ASCII character.
        if (cs->cset->mb_wc(cs, &wc, &b, &b + 1) != 1 || wc != static_cast<uint32_t>(c)) return false;
        // The way back is checked separately because the encode map is a table of its own: a code
        // point could be given a different byte than the one it was decoded from.
        if (cs->cset->wc_mb(cs, wc, out, out + 4) != 1 || out[0] != b) return false;
    }
    return true;
}


// For the LIKE range of a single-byte collation: the bytes of the lowest and
// highest weight.
void set_sort_bounds(CharSet* cs) {
    // The _bin collations have no weights and keep the bounds that their builder gave them.
    if (!cs->sort_order) return;
    // Both searches start at byte 0, which is why the loop can begin at 1. What is kept is the
    // byte, not its weight.
    int lo = 0, hi = 0;
    for (int b = 1; b < 256; ++b) {
        // The strict comparison keeps the first of several bytes with the same lowest weight,
        // while the >= below moves on to the last of those with the highest. If 0x41 and 0x61
        // shared the lowest weight, lo would stay at 0x41; if they shared the highest, hi would
        // end at 0x61.
        if (cs->sort_order[b] < cs->sort_order[lo]) lo = b;
        if (cs->sort_order[b] >= cs->sort_order[hi]) hi = b;
    }
    cs->min_sort_char = static_cast<uint16_t>(lo);
    cs->max_sort_char = static_cast<uint16_t>(hi);
}

// Runs once, under init_charsets. The order matters: the code tables come first, because the probe
// in the loop over sys_charsets decodes and encodes through them, and the ids are given out in
// that same loop.
void build_tables() {
    // Must come before the probe: mb_wc_mb looks code points up through page pointers that are
    // null until the maps are set up.
    init_mb_maps();
    init_gb18030_maps();
    init_uni_weights();
    // Lists the CsData of the single-byte sets, the binary one included. A new single-byte set has
    // to be added here as well as to the table; left out, its sb_enc would stay null when
    // probe_ascii asks its handler to encode.
    CsData* sb_sets[] = {&d_latin1, &d_latin2, &d_dec8, &d_cp850, &d_hp8, &d_koi8r, &d_swe7, &d_ascii, &d_cp1251, &d_hebrew, &d_latin7, &d_koi8u, &d_greek, &d_cp1250, &d_cp1257, &d_latin5, &d_armscii8, &d_cp866, &d_keybcs2, &d_macce, &d_macroman, &d_cp852, &d_cp1256, &d_geostd8, &d_tis620, &d_binary};
    // Writes into the shared CsData objects, so the descriptors that point at them see the map at
    // once and need no change of their own.
    for (CsData* d : sb_sets) d->sb_enc = build_sb_encode(d->sb_uni);
    for (int i = 0; i < CS_SLOTS; ++i) {
        CharSet* cs = sys_charsets[i];
        // The table ends in a null slot, which gets no id and stays marked as not
        // ASCII-compatible.
        if (!cs) continue;
        // Ids start at 1, so slot 0 becomes id 1 and an id of 0 can mean a descriptor that has not
        // been set up. get_charset subtracts the 1 again.
        cs->id = static_cast<uint32_t>(i + 1);
        g_ascii_compatible[i] = probe_ascii(cs);
        // The family is recognised by the address of its handler table. The _ci collations of the
        // CJK sets also have a sort table, but their handlers are not in this list, so they keep
        // the bounds from mb_cs. A new single-byte family with weights must be added to the
        // condition.
        if (cs->cset == &cs_sb_handler || cs->cset == &cs_latin1_handler || cs->cset == &cs_tis620_handler)
            set_sort_bounds(cs);
    }
    // The collators are opened after the loop, so nothing above may compare with an ICU collation.
    // The probe does not: it goes through cset and leaves coll alone.
    init_uca_collators();
}

// Compares names without regard to ASCII case and without the C library's locale, so a name
// matches in the same way whatever locale the process runs in.
bool ascii_ieq(const char* a, const char* b) {
    for (;; ++a, ++b) {
        // Taken as unsigned, so a byte from 0x80 up is compared by its value and falls outside the
        // letter ranges below.
        unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
        // The two cases of a letter are 32 apart in ASCII: 'A' is 65 and 'a' is 97.
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        // Also ends the loop when one name is a prefix of the other, since the terminating 0 then
        // meets a letter. Hence neither pointer runs past its end, and the test below is reached
        // with equal bytes, where a zero means that both names ended together.
        if (x != y) return false;
        if (!x) return true;
    }
}

// The look-up of load_charset and check_charset; flag selects the
// descriptor that a plain set name means.
const CharSet* find_charset(const char* name, uint32_t flag) {
    // A null or empty name finds nothing and is not an error; load_charset passes the null result
    // on and check_charset turns it into 0.
    if (!name || !*name) return nullptr;
    // The name is copied because a dotted name is cut in two in place, and the caller's text is
    // const.
    char buf[128];
    size_t len = std::strlen(name);
    // The test is >= because the terminating 0 needs a byte too: 127 characters still fit, 128 do
    // not.
    if (len >= sizeof buf) return nullptr;  // longer than any name in the table
    std::memcpy(buf, name, len + 1);
    // A name may be written as set.collation. The first dot is replaced by a 0, so
    // "latin1.latin1_bin" becomes "latin1" in buf and "latin1_bin" at dot + 1.
    char* dot = std::strchr(buf, '.');
    if (dot) *dot = 0;
    // Goes through the slots in id order and returns the first match, so the lower id wins if
    // several descriptors fit.
    for (CharSet* cs : sys_charsets) {
        if (!cs) continue;
        if (dot) {
            // Both halves have to fit the same descriptor. "latin1.utf8_bin" finds nothing
            // although both names exist, and flag plays no part in this form.
            if (ascii_ieq(cs->csname, buf) && ascii_ieq(cs->name, dot + 1)) return cs;
        } else if ((ascii_ieq(cs->csname, buf) && (cs->state & flag)) || ascii_ieq(cs->name, buf)) {
            // With flag CS_BINSORT, "latin1" passes over id 17, which lacks the flag, and stops at
            // id 18, latin1_bin. A full collation name such as "latin1_swedish_ci" matches
            // whatever flags the descriptor has.
            return cs;
        }
    }
    return nullptr;
}

}  // namespace

// The place in this list is the id of a descriptor, so an entry inserted or removed in the middle
// renumbers those after it; a new one belongs at the end, before the null. The entries are
// addresses of static objects, so the list itself is ready before dynamic initialisation, even
// though some descriptors are not. The pointers are const but what they point at is not, which
// lets build_tables write ids and bounds.
CharSet* const sys_charsets[CS_SLOTS] = {
    &rk_charset_gb18030_chinese_ci,
    &rk_charset_gb18030_bin,
    &gbk_chinese_ci_cs,
    &gbk_bin_cs,
    &gb2312_chinese_ci_cs,
    &gb2312_bin_cs,
    &big5_chinese_ci_cs,
    &big5_bin_cs,
    &binary_cs,
    &cp932_japanese_ci_cs,
    &cp932_bin_cs,
    &latin2_czech_cs_cs,
    &euckr_korean_ci_cs,
    &euckr_bin_cs,
    &eucjpms_japanese_ci_cs,
    &eucjpms_bin_cs,
    &latin1_swedish_ci_cs,
    &latin1_bin_cs,
    &latin1_german2_ci_cs,
    &sjis_japanese_ci_cs,
    &sjis_bin_cs,
    &tis620_thai_ci_cs,
    &tis620_bin_cs,
    &ucs2_general_ci_cs,
    &ucs2_bin_cs,
    &ucs2_unicode_ci_cs,
    &ucs2_icelandic_ci_cs,
    &ucs2_latvian_ci_cs,
    &ucs2_romanian_ci_cs,
    &ucs2_slovenian_ci_cs,
    &ucs2_polish_ci_cs,
    &ucs2_estonian_ci_cs,
    &ucs2_spanish_ci_cs,
    &ucs2_swedish_ci_cs,
    &ucs2_turkish_ci_cs,
    &ucs2_czech_ci_cs,
    &ucs2_danish_ci_cs,
    &ucs2_lithuanian_ci_cs,
    &ucs2_slovak_ci_cs,
    &ucs2_spanish2_ci_cs,
    &ucs2_roman_ci_cs,
    &ucs2_persian_ci_cs,
    &ucs2_esperanto_ci_cs,
    &ucs2_hungarian_ci_cs,
    &utf8_general_ci_cs,
    &utf8_bin_cs,
    &utf8_unicode_ci_cs,
    &utf8_icelandic_ci_cs,
    &utf8_latvian_ci_cs,
    &utf8_romanian_ci_cs,
    &utf8_slovenian_ci_cs,
    &utf8_polish_ci_cs,
    &utf8_estonian_ci_cs,
    &utf8_spanish_ci_cs,
    &utf8_swedish_ci_cs,
    &utf8_turkish_ci_cs,
    &utf8_czech_ci_cs,
    &utf8_danish_ci_cs,
    &utf8_lithuanian_ci_cs,
    &utf8_slovak_ci_cs,
    &utf8_spanish2_ci_cs,
    &utf8_roman_ci_cs,
    &utf8_persian_ci_cs,
    &utf8_esperanto_ci_cs,
    &utf8_hungarian_ci_cs,
    &ujis_japanese_ci_cs,
    &ujis_bin_cs,
    &cp1250_czech_cs_cs,
    &dec8_swedish_ci_cs,
    &cp850_general_ci_cs,
    &latin1_german1_ci_cs,
    &hp8_english_ci_cs,
    &koi8r_general_ci_cs,
    &latin2_general_ci_cs,
    &swe7_swedish_ci_cs,
    &ascii_general_ci_cs,
    &cp1251_bulgarian_ci_cs,
    &latin1_danish_ci_cs,
    &hebrew_general_ci_cs,
    &latin7_estonian_cs_cs,
    &latin2_hungarian_ci_cs,
    &koi8u_general_ci_cs,
    &cp1251_ukrainian_ci_cs,
    &greek_general_ci_cs,
    &cp1250_general_ci_cs,
    &latin2_croatian_ci_cs,
    &cp1257_lithuanian_ci_cs,
    &latin5_turkish_ci_cs,
    &armscii8_general_ci_cs,
    &cp866_general_ci_cs,
    &keybcs2_general_ci_cs,
    &macce_general_ci_cs,
    &macroman_general_ci_cs,
    &cp852_general_ci_cs,
    &latin7_general_ci_cs,
    &latin7_general_cs_cs,
    &macce_bin_cs,
    &cp1250_croatian_ci_cs,
    &latin1_general_ci_cs,
    &latin1_general_cs_cs,
    &cp1251_bin_cs,
    &cp1251_general_ci_cs,
    &cp1251_general_cs_cs,
    &macroman_bin_cs,
    &cp1256_general_ci_cs,
    &cp1257_bin_cs,
    &cp1257_general_ci_cs,
    &armscii8_bin_cs,
    &ascii_bin_cs,
    &cp1250_bin_cs,
    &cp1256_bin_cs,
    &cp866_bin_cs,
    &dec8_bin_cs,
    &greek_bin_cs,
    &hebrew_bin_cs,
    &hp8_bin_cs,
    &keybcs2_bin_cs,
    &koi8r_bin_cs,
    &koi8u_bin_cs,
    &latin2_bin_cs,
    &latin5_bin_cs,
    &latin7_bin_cs,
    &cp850_bin_cs,
    &cp852_bin_cs,
    &swe7_bin_cs,
    &geostd8_general_ci_cs,
    &geostd8_bin_cs,
    &latin1_spanish_ci_cs,
    nullptr
};

// May be called from several threads and more than once: call_once makes later callers wait until
// the first run is complete. If build_tables throws, the flag is not set, the exception reaches
// the caller, and the next call starts again from the beginning.
void init_charsets() { std::call_once(g_init_once, build_tables); }

// Takes the id from the position, not the number given to the builders: 8 returns big5_bin,
// although latin1_swedish_ci was built with number 8. An id of 0 or one past the table gives null;
// the range test comes first, so id - 1 cannot wrap around.
const CharSet* get_charset(uint32_t id) { return id >= 1 && id < CS_SLOTS ? sys_charsets[id - 1] : nullptr; }

// A plain set name means the set's binary collation here, so "gbk" gives gbk_bin, while
// "gbk_chinese_ci" gives that collation. An unknown name returns null, which the caller has to
// check.
const CharSet* load_charset(const char* name) { return find_charset(name, CS_BINSORT); }

// Answers 1 for a known name and 0 otherwise. It looks for the primary collation where
// load_charset looks for the binary one, but for the sets built in this table, which have both,
// the two agree on whether a name exists.
int check_charset(const char* name) { return find_charset(name, CS_PRIMARY) ? 1 : 0; }

// The answer is looked up, not probed again. The id is tested first, so a descriptor that still
// has id 0 yields false instead of reading in front of the array.
bool cs_ascii_compatible(const CharSet* cs) { return cs->id >= 1 && cs->id < CS_SLOTS && g_ascii_compatible[cs->id - 1]; }

// The address of a static object, so the result is not null; cs_to_utf8_for_log uses it without a
// check.
const CharSet* cs_utf8() { return &utf8_general_ci_cs; }

// Two collations of one set count as the same, as latin1_bin and latin1_swedish_ci do, since they
// share csname. Two nulls are equal through the first test, and one null against a descriptor
// gives false without reading a name. The comparison is case-sensitive, unlike the look-up,
// because both names come from descriptors and not from a user.
bool cs_same_set(const CharSet* a, const CharSet* b) {
    return a == b || (a && b && std::strcmp(a->csname, b->csname) == 0);
}

}  // namespace zv::types

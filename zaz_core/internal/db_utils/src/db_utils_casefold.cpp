/*
 * Folds UTF-8 text to upper case one code point at a time: decode, map, encode again. The mapping
 * is a table built at compile time for code points below U+2500, plus one range check for
 * full-width letters above it. Decoding is lenient and goes by the lead byte alone. Since folded
 * names are stored, a change to the table or to the decoding would make new forms differ from
 * those already saved.
 */
#include "db_utils.h"

#include <array>
#include <cstdint>

namespace {

// Large enough for the highest letter mapped below, U+24E9; the values fit 16 bits.
const uint32_t kTableSize = 0x2500;

// Sets every step-th code point of [first, last] to itself plus delta.
constexpr void shift(std::array<uint16_t, kTableSize>& t, uint32_t first, uint32_t last, int delta, uint32_t step = 1)
{
    // The last code point is included only if the steps land on it. With step 2 just the small
    // letters of alternating pairs change: from 0x0101, delta -1 maps 0x0101 to 0x0100 and leaves
    // 0x0102 alone.
    for (uint32_t cp = first; cp <= last; cp += step) {
        t[cp] = static_cast<uint16_t>(static_cast<int>(cp) + delta);
    }
}

constexpr void set(std::array<uint16_t, kTableSize>& t, uint32_t cp, uint32_t upper)
{
    t[cp] = static_cast<uint16_t>(upper);
}

// The simple upper-case mapping of the small letters below U+2500 that the
// sync database folds; everything else maps to itself. Deliberately narrower
// than full Unicode (no U+00B5, U+0131, U+017F, title-case digraphs or Greek
// symbol forms) because stored folded names must not change.
constexpr std::array<uint16_t, kTableSize> buildTable()
{
    std::array<uint16_t, kTableSize> t{};
    // Identity first, so that whatever is not set below folds to itself.
    for (uint32_t cp = 0; cp < kTableSize; ++cp) {
        t[cp] = static_cast<uint16_t>(cp);
    }
    // Latin
    shift(t, 0x0061, 0x007A, -0x20);
    shift(t, 0x00E0, 0x00F6, -0x20);
    // The range is split because U+00F7, the division sign, lies between the letters.
    shift(t, 0x00F8, 0x00FE, -0x20);
    set(t, 0x00FF, 0x0178);
    shift(t, 0x0101, 0x012F, -1, 2);
    shift(t, 0x0133, 0x0137, -1, 2);
    // Small letters are the even code points here and the odd ones in the neighbouring ranges, so
    // these ranges cannot be merged.
    shift(t, 0x013A, 0x0148, -1, 2);
    shift(t, 0x014B, 0x0177, -1, 2);
    shift(t, 0x017A, 0x017E, -1, 2);
    for (uint32_t cp : {0x0183u, 0x0185u, 0x0188u, 0x018Cu, 0x0192u, 0x0199u, 0x01A8u, 0x01ADu, 0x01B0u, 0x01B4u,
                        0x01B6u, 0x01B9u, 0x01BDu, 0x01F5u}) {
        set(t, cp, cp - 1);
    }
    shift(t, 0x01A1, 0x01A5, -1, 2);
    set(t, 0x01C6, 0x01C4);
    set(t, 0x01C9, 0x01C7);
    shift(t, 0x01CE, 0x01DC, -1, 2);
    set(t, 0x01CC, 0x01CA);
    set(t, 0x01DD, 0x018E);
    shift(t, 0x01DF, 0x01EF, -1, 2);
    set(t, 0x01F3, 0x01F1);
    shift(t, 0x01FB, 0x0217, -1, 2);
    // IPA letters with capitals elsewhere in Latin Extended-B
    set(t, 0x0253, 0x0181);
    set(t, 0x0254, 0x0186);
    set(t, 0x0256, 0x0189);
    set(t, 0x0257, 0x018A);
    set(t, 0x0259, 0x018F);
    set(t, 0x025B, 0x0190);
    set(t, 0x0260, 0x0193);
    set(t, 0x0263, 0x0194);
    set(t, 0x0268, 0x0197);
    set(t, 0x0269, 0x0196);
    set(t, 0x026F, 0x019C);
    set(t, 0x0272, 0x019D);
    set(t, 0x0275, 0x019F);
    set(t, 0x0283, 0x01A9);
    set(t, 0x0288, 0x01AE);
    set(t, 0x028A, 0x01B1);
    set(t, 0x028B, 0x01B2);
    set(t, 0x0292, 0x01B7);
    // Greek
    set(t, 0x03AC, 0x0386);
    shift(t, 0x03AD, 0x03AF, -0x25);
    shift(t, 0x03B1, 0x03C1, -0x20);
    set(t, 0x03C2, 0x03A3);
    // Starts after the final sigma, which is set separately to U+03A3; both small sigmas thus fold
    // to the same capital.
    shift(t, 0x03C3, 0x03CB, -0x20);
    set(t, 0x03CC, 0x038C);
    shift(t, 0x03CD, 0x03CE, -0x3F);
    shift(t, 0x03E3, 0x03EF, -1, 2);
    // Cyrillic
    shift(t, 0x0430, 0x044F, -0x20);
    shift(t, 0x0451, 0x045C, -0x50);
    // U+045D, between this range and the one before, keeps its own value.
    shift(t, 0x045E, 0x045F, -0x50);
    shift(t, 0x0461, 0x0481, -1, 2);
    shift(t, 0x0491, 0x04BF, -1, 2);
    for (uint32_t cp : {0x04C2u, 0x04C4u, 0x04C8u, 0x04CCu, 0x04F9u}) {
        set(t, cp, cp - 1);
    }
    shift(t, 0x04D1, 0x04EB, -1, 2);
    shift(t, 0x04EF, 0x04F5, -1, 2);
    // Armenian
    shift(t, 0x0561, 0x0586, -0x30);
    // Latin Extended Additional
    shift(t, 0x1E01, 0x1E95, -1, 2);
    shift(t, 0x1EA1, 0x1EF9, -1, 2);
    // Greek Extended
    shift(t, 0x1F00, 0x1F07, 8);
    // In this block the capitals lie 8 above the small letters, hence the positive delta.
    shift(t, 0x1F10, 0x1F15, 8);
    shift(t, 0x1F20, 0x1F27, 8);
    shift(t, 0x1F30, 0x1F37, 8);
    shift(t, 0x1F40, 0x1F45, 8);
    // Only the odd code points have a capital here: 0x1F51 goes to 0x1F59.
    shift(t, 0x1F51, 0x1F57, 8, 2);
    shift(t, 0x1F60, 0x1F67, 8);
    const uint16_t accented[] = {0x1FBA, 0x1FBB, 0x1FC8, 0x1FC9, 0x1FCA, 0x1FCB, 0x1FDA,
                                 0x1FDB, 0x1FF8, 0x1FF9, 0x1FEA, 0x1FEB, 0x1FFA, 0x1FFB};
    // Entry i belongs to 0x1F70 + i, so the order matters: i = 6 maps 0x1F76 to 0x1FDA.
    for (uint32_t i = 0; i < 14; ++i) {
        set(t, 0x1F70 + i, accented[i]);
    }
    shift(t, 0x1FB0, 0x1FB1, 8);
    shift(t, 0x1FD0, 0x1FD1, 8);
    shift(t, 0x1FE0, 0x1FE1, 8);
    set(t, 0x1FE5, 0x1FEC);
    // Roman numerals and circled letters
    shift(t, 0x2170, 0x217F, -0x10);
    shift(t, 0x24D0, 0x24E9, -0x1A);
    return t;
}

constexpr std::array<uint16_t, kTableSize> kFoldTable = buildTable();

uint32_t foldCodePoint(uint32_t cp)
{
    if (cp < kTableSize) {
        return kFoldTable[cp];
    }
    // Full-width a to z: 0xFF41 becomes 0xFF21.
    if (cp >= 0xFF41 && cp <= 0xFF5A) {
        return cp - 0x20;
    }
    return cp;
}

// Picks the shortest form for the value, so a character that came in an overlong form leaves in
// fewer bytes.
void appendUtf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp <= 0xFFFF) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | ((cp >> 18) & 0x07)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

} // namespace

// Appends to out without clearing it, and a null text adds nothing. For the bytes C3 A9 the lead
// gives 3, the next byte makes 0xE9, the table gives 0xC9, and C3 89 is written.
void Util_UTF8CaseFold(const char* in, std::string& out)
{
    if (in == nullptr) {
        return;
    }
    // Unsigned bytes keep values from 0x80 up positive, as the lead-byte tests need.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(in);
    while (*p != 0) {
        const unsigned char lead = *p;
        uint32_t cp;
        int more;
        if (lead < 0x80) {
            cp = lead;
            more = 0;
        } else if ((lead & 0xE0) == 0xC0) {
            cp = lead & 0x1F;
            more = 1;
        } else if ((lead & 0xF0) == 0xE0) {
            cp = lead & 0x0F;
            more = 2;
        } else {
            // Only the lead byte decides the length, as the stored forms were
            // made; a stray continuation byte starts a four-byte form.
            cp = lead & 0x07;
            more = 3;
        }
        ++p;
        bool truncated = false;
        for (int i = 0; i < more; ++i) {
            if (*p == 0) {
                // A sequence cut by the end of the text is dropped; never
                // read past the terminator.
                truncated = true;
                break;
            }
            // Takes the low six bits of whatever byte follows, without checking that it is a
            // continuation byte.
            cp = (cp << 6) | (*p & 0x3F);
            ++p;
        }
        if (truncated) {
            // Characters folded before the cut stay in out.
            break;
        }
        appendUtf8(out, foldCodePoint(cp));
    }
}

std::string Util_UTF8CaseFoldString(const char* in)
{
    std::string out;
    Util_UTF8CaseFold(in, out);
    return out;
}

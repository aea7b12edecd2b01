#include "pe/version_info.h"

#include "pe/utf16.h"

namespace pe {

namespace {

constexpr uint32_t FixedInfoSignature = 0xFEEF04BD;
constexpr uint32_t FixedInfoSize = 52;
constexpr uint16_t BinaryValue = 0;
constexpr uint16_t TextValue = 1;
constexpr int MaxDepth = 4;

// The result of the conversion is not checked: malformed UTF-8 yields only the text before the bad
// sequence, which is why keys and values must be valid.
std::u16string Wide(const std::string& text)
{
    std::u16string out;
    Utf8ToUtf16(text, out);
    return out;
}

// One block: its length, the value's length, the value's kind, the key, the
// value and the children, each on a 4-byte boundary.
Bytes Block(const std::string& key, const Bytes& value, uint16_t valueLength, uint16_t kind,
            const std::vector<Bytes>& children)
{
    // Room for the three 16-bit header fields, filled in at the end when the total length is
    // known.
    Bytes out(6, 0);
    for (char16_t c : Wide(key)) Append16(out, c);
    Append16(out, 0);
    PadTo(out, 4);
    out.insert(out.end(), value.begin(), value.end());
    for (const Bytes& child : children) {
        // Padding goes before a child, not after the last one, so the block's length counts no
        // trailing padding. Offsets aligned within a child stay aligned in the parent because the
        // child itself starts on a 4-byte boundary.
        PadTo(out, 4);
        out.insert(out.end(), child.begin(), child.end());
    }
    Put16(&out[0], static_cast<uint32_t>(out.size()));
    Put16(&out[2], valueLength);
    Put16(&out[4], kind);
    return out;
}

// Version {1, 2, 3, 4} is stored as High 0x00010002 and Low 0x00030004.
uint32_t High(const uint16_t (&v)[4]) { return uint32_t{v[0]} << 16 | v[1]; }
uint32_t Low(const uint16_t (&v)[4]) { return uint32_t{v[2]} << 16 | v[3]; }

// The positions are offsets from the start of the whole resource, not of the block.
struct Parsed {
    std::string Key;
    uint32_t ValueAt = 0, ValueSize = 0;
    uint32_t ChildrenAt = 0, End = 0;
};

std::string ParseBlock(const Bytes& data, uint32_t at, uint32_t limit, Parsed& p)
{
    if (!InBounds(at, 6, limit)) return "a version block runs past its parent";
    uint32_t length = Get16(&data[at]);
    uint32_t valueLength = Get16(&data[at + 2]);
    uint16_t kind = Get16(&data[at + 4]);
    // The minimum of 6 also guarantees that ReadChildren moves forward after each block.
    if (length < 6 || !InBounds(at, length, limit)) return "a version block's length is out of range";
    p.End = at + length;
    std::u16string key;
    uint32_t pos = at + 6;
    for (;; pos += 2) {
        if (pos + 2 > p.End) return "a version block's key is not terminated";
        uint16_t c = Get16(&data[pos]);
        if (c == 0) break;
        key += static_cast<char16_t>(c);
    }
    p.Key = Utf16ToUtf8(key);
    p.ValueAt = AlignUp(pos + 2, 4);
    // Text values give their length in 16-bit units, binary ones in bytes: a text length of 4
    // covers 8 bytes.
    p.ValueSize = kind == TextValue ? valueLength * 2 : valueLength;
    if (!InBounds(p.ValueAt, p.ValueSize, p.End)) {
        if (p.ValueSize != 0) return "a version block's value runs past it";
        // Aligning can step past the end of a block that has only a key: with a one-letter key it
        // ends at 10, and the value would start at 12. An empty value is accepted there and placed
        // at the end.
        p.ValueAt = p.End;
    }
    p.ChildrenAt = AlignUp(p.ValueAt + p.ValueSize, 4);
    return std::string();
}

// Stops at the first zero unit or at the end of the value, so a missing terminator is tolerated
// and an odd last byte is ignored.
std::string ReadText(const Bytes& data, const Parsed& p)
{
    std::u16string text;
    for (uint32_t i = 0; i + 1 < p.ValueSize; i += 2) {
        uint16_t c = Get16(&data[p.ValueAt + i]);
        if (c == 0) break;
        text += static_cast<char16_t>(c);
    }
    return Utf16ToUtf8(text);
}

// Depth 1 holds the root's children, depth 2 the string tables and depth 3 the strings themselves.
// All levels share haveStrings, so once the first table is done later ones add nothing, though
// their blocks are still parsed and can still fail the read.
std::string ReadChildren(const Bytes& data, const Parsed& parent, int depth, VersionInfo& info, bool& haveStrings)
{
    if (depth > MaxDepth) return "version blocks nested too deep";
    // Fewer than six bytes left cannot hold a block header and end the list.
    for (uint32_t at = parent.ChildrenAt; at + 6 <= parent.End;) {
        Parsed child;
        std::string problem = ParseBlock(data, at, parent.End, child);
        if (!problem.empty()) return problem;
        if (depth == 3 && !haveStrings) info.Strings.emplace_back(child.Key, ReadText(data, child));
        bool descend = (depth == 1 && child.Key == "StringFileInfo") || depth == 2;
        if (descend) {
            problem = ReadChildren(data, child, depth + 1, info, haveStrings);
            if (!problem.empty()) return problem;
            if (depth == 2) haveStrings = true;  // the first string table only
        }
        at = AlignUp(child.End, 4);
    }
    return std::string();
}

}  // namespace

Bytes BuildVersionInfo(const VersionInfo& info)
{
    Bytes fixed;
    Append32(fixed, FixedInfoSignature);
    Append32(fixed, 0x00010000);  // structure version 1.0
    Append32(fixed, High(info.FileVersion));
    Append32(fixed, Low(info.FileVersion));
    Append32(fixed, High(info.ProductVersion));
    Append32(fixed, Low(info.ProductVersion));
    Append32(fixed, 0x3F);     // all flags meaningful
    Append32(fixed, 0);        // none set: a release build
    Append32(fixed, 0x40004);  // Windows NT, 32-bit API
    Append32(fixed, 1);        // an application
    Append32(fixed, 0);
    Append32(fixed, 0);  // no date: the same inputs give the same bytes
    Append32(fixed, 0);

    std::vector<Bytes> strings;
    for (const auto& pair : info.Strings) {
        std::u16string wide = Wide(pair.second);
        Bytes value;
        for (char16_t c : wide) Append16(value, c);
        Append16(value, 0);
        strings.push_back(Block(pair.first, value, static_cast<uint16_t>(wide.size() + 1), TextValue, {}));
    }
    Bytes table = Block("040904B0", {}, 0, TextValue, strings);  // US English, UTF-16
    Bytes stringInfo = Block("StringFileInfo", {}, 0, TextValue, {table});
    Bytes translation;
    Append16(translation, 0x0409);
    Append16(translation, 1200);
    Bytes var = Block("Translation", translation, 4, BinaryValue, {});
    Bytes varInfo = Block("VarFileInfo", {}, 0, TextValue, {var});
    Bytes root = Block("VS_VERSION_INFO", fixed, FixedInfoSize, BinaryValue, {stringInfo, varInfo});
    // Every block's length is 16 bits, and the root holds them all.
    if (root.size() > 0xFFFF) return Bytes();
    return root;
}

// Clears info first. A failure among the strings leaves the numbers and the strings read so far in
// info.
std::string ReadVersionInfo(const Bytes& data, VersionInfo& info)
{
    info = VersionInfo();
    Parsed root;
    std::string problem = ParseBlock(data, 0, static_cast<uint32_t>(data.size()), root);
    if (!problem.empty()) return problem;
    if (root.Key != "VS_VERSION_INFO") return "not version information";
    // The size is tested first, so that the signature and the version fields below lie within the
    // value.
    if (root.ValueSize < FixedInfoSize || Get32(&data[root.ValueAt]) != FixedInfoSignature)
        return "no fixed version information";
    const uint8_t* f = &data[root.ValueAt];
    // The four words that BuildVersionInfo writes after the signature and structure version: file
    // high and low, then product high and low.
    uint32_t parts[4] = {Get32(f + 8), Get32(f + 12), Get32(f + 16), Get32(f + 20)};
    for (int i = 0; i < 2; ++i) {
        info.FileVersion[2 * i] = static_cast<uint16_t>(parts[i] >> 16);
        info.FileVersion[2 * i + 1] = static_cast<uint16_t>(parts[i]);
        info.ProductVersion[2 * i] = static_cast<uint16_t>(parts[2 + i] >> 16);
        info.ProductVersion[2 * i + 1] = static_cast<uint16_t>(parts[2 + i]);
    }
    bool haveStrings = false;
    return ReadChildren(data, root, 1, info, haveStrings);
}

}  // namespace pe

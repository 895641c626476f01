/*
 * Turns JSON replies about blocks into typed lists, and writes and reads back the offsets text of
 * an unfinished upload. The readers work alike: parse the text, check its outer shape, then build
 * the result entry by entry. The three digest readers share hashes_array for the first check and
 * then differ in how strictly they treat the entries. build_offsets_text and get_offsets_from_text
 * are a pair, so a change to the form of one needs the same change in the other.
 */
#include "api/block_readers.h"

#include "api/jsonparsing.h"
#include "core/logger.h"
#include "transfers/block_geometry.h"


namespace jsonparsing {

namespace {

// The pointer leads into document, so the caller has to keep the document alive while it reads the
// array. Null covers a parse error, a root that is no object, and a "hashes" that is missing or no
// array.
const rapidjson::Value* hashes_array(const rapidjson::Document& document) {
    if (document.HasParseError() || !document.IsObject()) return nullptr;
    const auto member = document.FindMember("hashes");
    if (member == document.MemberEnd() || !member->value.IsArray()) return nullptr;
    return &member->value;
}

// The entry's xor as the platform's 32-bit value; none when it is not a whole number.
std::optional<std::uint32_t> xor_of(const rapidjson::Value& entry) {
    const auto member = entry.FindMember("xor");
    if (member == entry.MemberEnd() || !member->value.IsNumber()) return std::nullopt;
    const rapidjson::Value& value = member->value;
    // The cast keeps the low 32 bits, so that -1 (second branch) and 4294967295 (first branch)
    // give the same value. A number such as 1.5 fits neither branch.
    if (value.IsUint64()) return static_cast<std::uint32_t>(value.GetUint64());
    if (value.IsInt64()) return static_cast<std::uint32_t>(value.GetInt64());
    return std::nullopt;
}

// entry must already be known to be an object, since FindMember requires one; both callers test
// IsObject first.
bool has_md5_text(const rapidjson::Value& entry) {
    const auto member = entry.FindMember("md5");
    return member != entry.MemberEnd() && member->value.IsString();
}

std::string md5_of(const rapidjson::Value& entry) { return text_member(entry, "md5"); }

void sub_blocks_line(const char* what) {
    log_debug_string(std::string("[API] jsonparsing::get_md5_for_sub_blocks ") + what);
}

}  // namespace

std::optional<std::vector<std::string>> get_md5_hashes(const std::string& reply) {
    const rapidjson::Document document = parse(reply);
    const rapidjson::Value* hashes = hashes_array(document);
    if (!hashes) return std::nullopt;
    std::vector<std::string> md5s;
    md5s.reserve(hashes->Size());
    // Skipped elements close the gap: ["a", 5, "b"] gives two digests, with "b" at index 1. The
    // index in the result equals the index in the reply only when every element is a string.
    for (const auto& element : hashes->GetArray())
        if (element.IsString()) md5s.emplace_back(element.GetString(), element.GetStringLength());
    return md5s;
}

std::optional<std::vector<std::vector<std::string>>> get_md5_for_sub_blocks(const std::string& reply,
                                                                            std::size_t block_count) {
    const rapidjson::Document document = parse(reply);
    // hashes_array would answer null for a parse error too; the separate test lets the log tell
    // unreadable JSON from a wrong shape.
    if (document.HasParseError()) {
        sub_blocks_line("Parse error");
        return std::nullopt;
    }
    const rapidjson::Value* hashes = hashes_array(document);
    if (!hashes) {
        sub_blocks_line("invalide documentr");
        return std::nullopt;
    }
    // No block number is read from the reply, so position is the only link to the requested blocks
    // and another count makes the whole reply unusable.
    if (hashes->Size() != block_count) {
        sub_blocks_line("block number differents");
        return std::nullopt;
    }
    std::vector<std::vector<std::string>> blocks;
    blocks.reserve(block_count);
    for (const auto& block : hashes->GetArray()) {
        if (!block.IsArray()) {
            sub_blocks_line("invalid array");
            return std::nullopt;
        }
        std::vector<std::string> md5s;
        for (const auto& entry : block.GetArray()) {
            // The order matters: entry["xor"] may be used only on an object that has the member.
            // The xor is required here but not returned.
            if (!entry.IsObject() || !entry.HasMember("xor") || !entry["xor"].IsNumber() || !has_md5_text(entry)) {
                sub_blocks_line("Invalide entry");
                return std::nullopt;
            }
            md5s.push_back(md5_of(entry));
        }
        blocks.push_back(std::move(md5s));
    }
    return blocks;
}

std::optional<subblock_signature_table> get_xor_and_md5_sigs(const std::string& reply,
                                                             const std::vector<std::uint32_t>& blocks) {
    const rapidjson::Document document = parse(reply);
    const rapidjson::Value* hashes = hashes_array(document);
    if (!hashes || hashes->Size() != blocks.size()) return std::nullopt;
    subblock_signature_table table;
    // The i-th inner array belongs to blocks[i], so the requested blocks need not be consecutive.
    for (rapidjson::SizeType i = 0; i < hashes->Size(); ++i) {
        const rapidjson::Value& block = (*hashes)[i];
        if (!block.IsArray()) return std::nullopt;
        std::uint32_t position = 0;
        for (const auto& entry : block.GetArray()) {
            if (!entry.IsObject() || !has_md5_text(entry)) return std::nullopt;
            const std::optional<std::uint32_t> xor_value = xor_of(entry);
            if (!xor_value) return std::nullopt;
            subblock_signature signature;
            signature.md5 = md5_of(entry);
            // position starts at 0 again for each block. With blocks {2, 5} and 16 sub-blocks in a
            // block, the third entry of the second array gets 5 * 16 + 2 = 82.
            signature.subblock_number = blocks[i] * blockshandler::subblocks_per_block + position++;
            // The table keeps a xor-0 entry aside: it cannot be searched for, but a download plan
            // still has to fetch it.
            table.add(*xor_value, std::move(signature));
        }
    }
    return table;
}

std::optional<std::uint64_t> get_upload_length_from_file_check(const std::string& reply) {
    const rapidjson::Document document = parse(reply);
    if (document.HasParseError() || !document.IsObject()) return std::nullopt;
    const auto task = document.FindMember("task");
    if (task == document.MemberEnd() || !task->value.IsObject()) return std::nullopt;
    const auto length = task->value.FindMember("length");
    // A negative, fractional or quoted length fails IsUint64 and gives none, so that a 0 is one
    // the reply really states.
    if (length == task->value.MemberEnd() || !length->value.IsUint64()) return std::nullopt;
    return length->value.GetUint64();
}

std::optional<block_plan> get_offsets_from_text(const std::string& text) {
    const rapidjson::Document document = parse(text);
    if (document.HasParseError() || !document.IsObject()) return std::nullopt;
    const auto offsets = document.FindMember("offsets");
    if (offsets == document.MemberEnd() || !offsets->value.IsArray()) return std::nullopt;
    block_plan adds;
    // One bad entry rejects the whole text: leaving an add out would shift all later bytes of the
    // stream that is resumed from it.
    for (const auto& entry : offsets->value.GetArray()) {
        if (!entry.IsObject()) return std::nullopt;
        const auto position = entry.FindMember("position");
        const auto length = entry.FindMember("length");
        if (position == entry.MemberEnd() || !position->value.IsUint64() || length == entry.MemberEnd() ||
            !length->value.IsUint())
            return std::nullopt;
        adds.push_back(std::make_unique<baaddblock>(position->value.GetUint64(), length->value.GetUint()));
    }
    return adds;
}

}  // namespace jsonparsing

std::string build_offsets_text(const block_plan& plan) {
    std::string text = "{ \"offsets\": [ ";
    bool first = true;
    for (const auto& action : plan) {
        // Copy records are kept as bytes in the header cache, so only adds belong here. The test
        // also has to come before the cast, which is valid for an add alone.
        if (action->kind() != blockactionbase::add_block) continue;
        const auto& add = static_cast<const baaddblock&>(*action);
        // A flag and not the index decides on the comma, because skipped actions do not count: a
        // copy followed by two adds still gives exactly one comma.
        if (!first) text += ", ";
        first = false;
        text += "{ \"position\": " + std::to_string(add.position) + ", \"length\": " + std::to_string(add.length) +
                " }";
    }
    return text + " ] }";
}

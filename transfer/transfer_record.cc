/*
 * Builds the names of a fast transfer's work file and record, recognizes such names, encodes and
 * parses the record's 32-byte entries, and formats and parses OpenTransfer's text answer.
 * RecordEntry writes what ParseRecord reads: each entry carries ChunkHash of its first 24 bytes,
 * so a torn or damaged tail ends parsing quietly instead of throwing. ParseOpenAnswer, by
 * contrast, throws on any malformed line.
 */
#include "transfer/transfer_record.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "platform/exception.h"
#include "transfer/transfer_hash.h"

namespace vantry {
namespace {

// Four 8-byte fields: offset, length, chunk hash, then the check over the first three.
constexpr size_t kEntrySize = 32;

void PutLittleEndian(char* out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(value >> (8 * i));
}

uint64_t GetLittleEndian(const char* in) {
  uint64_t value = 0;
  // Walks from the last byte down, so in[0] ends up least significant, the inverse of
  // PutLittleEndian.
  for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(in[i]);
  return value;
}

}  // namespace

std::string WorkFileName(const std::string& file_name, int64_t total_file_size) {
  // The size is part of the name, so transfers to one name with different sizes use different
  // files; "T:\\dst\\db.fbk" of 393216 bytes gives "T:\\dst\\db.fbk.l393216.work".
  return Format("%s.l%d.work", file_name, total_file_size);
}

std::string RecordFileName(const std::string& file_name, int64_t total_file_size) {
  return WorkFileName(file_name, total_file_size) + ".record";
}

bool IsWorkFileName(std::string_view name) {
  // 7 is the length of ".record"; the 5 below is that of ".work".
  if (name.ends_with(".record")) name.remove_suffix(7);
  if (!name.ends_with(".work")) return false;
  name.remove_suffix(5);
  size_t l = name.rfind(".l");
  // Rejects names with no ".l" and those with nothing after it, such as "x.l.work".
  if (l == std::string_view::npos || l + 2 == name.size()) return false;
  return name.find_first_not_of("0123456789", l + 2) == std::string_view::npos;
}

std::string RecordEntry(const VerifiedChunk& chunk) {
  std::string entry(kEntrySize, '\0');
  PutLittleEndian(&entry[0], static_cast<uint64_t>(chunk.offset));
  PutLittleEndian(&entry[8], static_cast<uint64_t>(chunk.length));
  PutLittleEndian(&entry[16], chunk.hash);
  PutLittleEndian(&entry[24], ChunkHash(entry.data(), 24));
  return entry;
}

std::vector<VerifiedChunk> ParseRecord(std::string_view bytes, int64_t total_file_size) {
  std::vector<VerifiedChunk> chunks;
  for (size_t at = 0; at + kEntrySize <= bytes.size(); at += kEntrySize) {
    const char* entry = bytes.data() + at;
    // The first failing check drops that entry and every one after it.
    if (GetLittleEndian(entry + 24) != ChunkHash(entry, 24)) break;
    VerifiedChunk chunk{static_cast<int64_t>(GetLittleEndian(entry)),
                        static_cast<int64_t>(GetLittleEndian(entry + 8)), GetLittleEndian(entry + 16)};
    // Compared as length > total - offset so that offset + length cannot overflow; with total 150
    // an entry {100, 50} passes, with total 120 it ends the record.
    if (chunk.offset < 0 || chunk.length <= 0 || chunk.length > total_file_size - chunk.offset) {
      break;
    }
    chunks.push_back(chunk);
  }
  return chunks;
}

std::string FormatOpenAnswer(const std::string& token, const std::vector<VerifiedChunk>& chunks) {
  std::string answer = token + "\n";
  char line[64];
  for (const VerifiedChunk& chunk : chunks) {
    // The hash is always 16 hex digits; 64 bytes hold two 20-character decimals, the hash, two
    // spaces and the newline.
    std::snprintf(line, sizeof line, "%" PRId64 " %" PRId64 " %016" PRIx64 "\n", chunk.offset,
                  chunk.length, chunk.hash);
    answer += line;
  }
  return answer;
}

void ParseOpenAnswer(const std::string& answer, std::string* token,
                     std::vector<VerifiedChunk>* chunks) {
  size_t end = answer.find('\n');
  // A missing newline or an empty token is malformed; "{T}\n" alone parses as a token with no
  // chunks.
  if (end == std::string::npos || end == 0) throw Exception("Malformed answer of OpenTransfer");
  *token = answer.substr(0, end);
  chunks->clear();
  for (size_t at = end + 1; at < answer.size();) {
    size_t next = answer.find('\n', at);
    // Every chunk line, the last included, must end in a newline.
    if (next == std::string::npos) throw Exception("Malformed answer of OpenTransfer");
    std::string line = answer.substr(at, next - at);
    VerifiedChunk chunk;
    int used = 0;
    // %n must reach the line's end, so trailing text is refused; "1 2" fails with only two fields.
    if (std::sscanf(line.c_str(), "%" SCNd64 " %" SCNd64 " %" SCNx64 "%n", &chunk.offset,
                    &chunk.length, &chunk.hash, &used) != 3 ||
        used != static_cast<int>(line.size())) {
      throw Exception("Malformed answer of OpenTransfer");
    }
    chunks->push_back(chunk);
    at = next + 1;
  }
}

}  // namespace vantry

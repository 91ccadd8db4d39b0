// The vendor table: which organisation owns a MAC address's 24-bit prefix
// (its OUI), from the IEEE MA-L registry built into the program as
// data/oui.tsv.gz.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brimol {

// What `vendorOf` answers for a locally administered (randomised) address.
inline constexpr std::string_view kPrivateMacVendor = "Private (random MAC)";

// An immutable map from prefixes to organisation names. Thread-safe for
// concurrent reads.
class VendorTable {
 public:
  // The empty table.
  VendorTable() = default;

  // Builds the table from gzip data whose text holds lines "AABBCC<TAB>Name"
  // (LF-separated, a CR before the LF dropped, the last line with or without
  // a line end; concatenated gzip members read as one text). A line is a row
  // when it is longer than seven bytes and its seventh byte is a tab; for a
  // prefix listed twice the later line wins; other lines are ignored.
  // Never fails:
  // - data that doesn't start with a valid gzip header gives the empty table;
  // - a decompression error part-way (damaged or truncated data, a bad
  //   checksum), a line longer than kMaxLineBytes, or names that would
  //   exceed 4 GiB in all end the loading: the complete lines before that
  //   point stay, an unfinished line at the break is dropped.
  static VendorTable fromGzip(std::string_view gzipBytes);

  static constexpr size_t kMaxLineBytes = 64 * 1024;  // the bytes before its LF

  // The vendor for a MAC in any notation (colons, dashes or none; any letter
  // case): every character that is not a hexadecimal digit is ignored.
  // Fewer than six digits: empty. A locally administered address (bit of
  // value 2 set in the first byte): kPrivateMacVendor, whatever the table
  // holds. Otherwise the name of the first six digits' prefix, or empty.
  std::string lookup(std::string_view mac) const;

  // The number of rows.
  size_t size() const { return prefixes_.size(); }

 private:
  class Builder;

  // The organisation name for a prefix; empty when it has no row.
  std::string_view find(uint32_t prefix) const;

  // Invariants: `prefixes_` ascending without repeats; the name of
  // prefixes_[i] is names_[nameStarts_[i], nameStarts_[i + 1]), so
  // `nameStarts_` holds one entry more than `prefixes_` (none when empty).
  std::vector<uint32_t> prefixes_;
  std::vector<uint32_t> nameStarts_;
  std::string names_;
};

// The gzip bytes of data/oui.tsv.gz, built into the program.
std::string_view builtInVendorTableGzip();

// The table built from builtInVendorTableGzip(), loaded on the first call
// and kept for the program's life. Concurrent first calls load it once; the
// others wait for it.
const VendorTable& builtInVendorTable();

// builtInVendorTable().lookup(mac).
std::string vendorOf(std::string_view mac);

}  // namespace brimol

#pragma once
// A web archive (.mht, .mhtml) split into its parts: a MIME message (RFC 2045, RFC 2046) whose
// multipart/related body (RFC 2387) holds the page and the pictures and style sheets it uses,
// each part named by its Content-Location or Content-ID (RFC 2557). The bodies come out
// decoded from base64 or quoted-printable.
//
// The bytes are the recovered file's and are hostile: every length is checked against the
// input, nested multiparts are followed to a bounded depth and the number of parts is bounded.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct MimePart {
  std::string contentType = "text/plain";  // type/subtype, lower-cased
  std::string charset;                     // the charset parameter, lower-cased; "" when none
  std::string contentLocation;             // as written, blanks trimmed
  std::string contentId;                   // without its angle brackets
  std::vector<uint8_t> body;               // decoded
};

struct MhtArchive {
  // The bytes begin with a MIME header that names a Content-Type. When false the file is taken
  // as a page of its own: `parts` holds one text/html part with all the bytes.
  bool mime = false;
  std::vector<MimePart> parts;  // the leaf parts, in the order of the file
  size_t root = 0;              // the page: the part the "start" parameter names, else the first
                                // text/html part, else the first part
};

// Nested multiparts followed at most, and parts kept at most.
inline constexpr int kMaxMimeDepth = 8;
inline constexpr size_t kMaxMimeParts = 4096;

MhtArchive ReadMht(const uint8_t* bytes, size_t length);

// The bodies of the two transfer encodings.
std::vector<uint8_t> DecodeBase64(const uint8_t* bytes, size_t length);
std::vector<uint8_t> DecodeQuotedPrintable(const uint8_t* bytes, size_t length);

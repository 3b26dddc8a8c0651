/*
 * Splits a MIME message into its leaf parts, decodes their bodies and picks the one to show as the
 * page. ReadMht reads the top header fields; if they name a Content-Type, Reader::Content either
 * stores the body as a leaf or splits it and sends each piece through Entity, which reads that
 * piece's own fields and calls Content again one level down. Until Leaf copies or decodes a body,
 * the pieces are views into the caller's bytes, which must stay in place for the whole call. All
 * levels append to the same MhtArchive, so the limit on parts holds for the whole message.
 */
#include "preview/MhtReader.h"

#include <algorithm>
#include <string_view>

#include "base/Text.h"

namespace {

// The result is a view into the same text, empty when there is nothing but blanks.
std::string_view Trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

struct Header {
  std::string name;  // lower-cased
  std::string value;
};

// The header fields of an entity (RFC 5322 2.2, folded lines joined) from the start of `s` up
// to the empty line that ends them; `body` is where the body begins. False when a line is not
// a header field.
bool ReadHeaders(std::string_view s, std::vector<Header>& headers, size_t& body) {
  size_t pos = 0;
  while (pos < s.size()) {
    size_t eol = s.find('\n', pos);
    const size_t next = eol == std::string_view::npos ? s.size() : eol + 1;
    std::string_view line = s.substr(pos, (eol == std::string_view::npos ? s.size() : eol) - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = next;
    if (line.empty()) {
      body = pos;
      return true;
    }
    // A folded line continues the field before it, so one with no field before it means this is
    // not a header. A line of blanks only also counts as folded and does not end the header.
    if (line.front() == ' ' || line.front() == '\t') {
      if (headers.empty()) return false;
      headers.back().value += ' ';
      headers.back().value += Trim(line);
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) return false;
    for (size_t i = 0; i < colon; ++i) {
      const unsigned char c = static_cast<unsigned char>(line[i]);
      // A blank before the colon fails here, so ordinary text such as "Dear all: hello" is not
      // taken for a field.
      if (c < 33 || c > 126) return false;
    }
    headers.push_back({AsciiLower(line.substr(0, colon)), std::string(Trim(line.substr(colon + 1)))});
  }
  // The input ended without an empty line: the fields still count and the body is empty.
  body = s.size();
  return true;
}

// Compares exactly, so `name` must be given in lower case. The first of repeated fields wins, and
// the pointer holds only while `headers` is unchanged.
const std::string* Field(const std::vector<Header>& headers, std::string_view name) {
  for (const Header& h : headers)
    if (h.name == name) return &h.value;
  return nullptr;
}

// A Content-Type value (RFC 2045 5.1): the type and its parameters, names lower-cased, quoted
// values unquoted.
struct ContentType {
  std::string type = "text/plain";
  std::vector<std::pair<std::string, std::string>> params;
  std::string Param(std::string_view name) const {
    for (const auto& [n, v] : params)
      if (n == name) return v;
    return {};
  }
};

ContentType ParseContentType(std::string_view value) {
  ContentType ct;
  // The value is cut at semicolons outside quotes, and the quotes themselves are dropped:
  // boundary="a;b" stays one piece and yields the value a;b.
  std::vector<std::string> pieces(1);
  bool quoted = false;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (quoted && c == '\\' && i + 1 < value.size()) {
      pieces.back() += value[++i];
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      pieces.emplace_back();
    } else {
      pieces.back() += c;
    }
  }
  const std::string type = AsciiLower(Trim(pieces.front()));
  // A type without a slash leaves the default text/plain, while the parameters are still read.
  if (type.find('/') != std::string::npos) ct.type = type;
  for (size_t i = 1; i < pieces.size(); ++i) {
    const std::string_view p = Trim(pieces[i]);
    // Only the first equals sign separates, so a value may contain more of them.
    const size_t eq = p.find('=');
    if (eq == std::string_view::npos) continue;
    ct.params.emplace_back(AsciiLower(Trim(p.substr(0, eq))), std::string(Trim(p.substr(eq + 1))));
  }
  return ct;
}

// Used for both Content-ID and the "start" parameter, so that ReadMht can compare the two in one
// form: "<a@b>" and "a@b" both give "a@b".
std::string StripAngles(std::string_view id) {
  id = Trim(id);
  if (id.size() >= 2 && id.front() == '<' && id.back() == '>') id = id.substr(1, id.size() - 2);
  return std::string(Trim(id));
}

// The body parts of a multipart body (RFC 2046 5.1.1): what lies between the delimiter lines
// "--boundary", the line break before each delimiter belonging to it; the preamble and the
// epilogue after "--boundary--" are dropped. A body that is not closed ends its last part.
std::vector<std::string_view> SplitMultipart(std::string_view body, const std::string& boundary) {
  std::vector<std::string_view> parts;
  const std::string delimiter = "--" + boundary;
  size_t partStart = std::string_view::npos;
  size_t from = 0;
  while (from < body.size()) {
    const size_t at = body.find(delimiter, from);
    if (at == std::string_view::npos) break;
    from = at + delimiter.size();
    // The delimiter counts only at the start of a line; elsewhere the search goes on behind it.
    if (at != 0 && body[at - 1] != '\n') continue;
    const bool close = body.substr(from, 2) == "--";
    if (partStart != std::string_view::npos) {
      size_t end = at;
      // In "--b\r\nHi\r\n--b--" the part starts at 5 and the next delimiter is at 9; taking off
      // the line break gives an end of 7, which leaves "Hi". The comparisons with partStart keep
      // an empty part from ending before it starts.
      if (end > partStart && body[end - 1] == '\n') --end;
      if (end > partStart && body[end - 1] == '\r') --end;
      parts.push_back(body.substr(partStart, end - partStart));
      if (parts.size() >= kMaxMimeParts) return parts;
    }
    if (close) return parts;
    const size_t eol = body.find('\n', from);
    if (eol == std::string_view::npos) return parts;
    partStart = eol + 1;
    // Searching again from the part's first byte lets a delimiter on the very next line match,
    // which gives an empty part.
    from = partStart;
  }
  if (partStart != std::string_view::npos && partStart < body.size()) parts.push_back(body.substr(partStart));
  return parts;
}

struct Reader {
  MhtArchive& archive;

  void Leaf(const std::vector<Header>& headers, const ContentType& ct, std::string_view body) {
    if (archive.parts.size() >= kMaxMimeParts) return;
    MimePart part;
    part.contentType = ct.type;
    part.charset = AsciiLower(ct.Param("charset"));
    if (const std::string* v = Field(headers, "content-location")) part.contentLocation = *v;
    if (const std::string* v = Field(headers, "content-id")) part.contentId = StripAngles(*v);
    const std::string* cte = Field(headers, "content-transfer-encoding");
    const std::string encoding = cte ? AsciiLower(Trim(*cte)) : std::string();
    const auto* bytes = reinterpret_cast<const uint8_t*>(body.data());
    // Any other encoding, or none, leaves the bytes as they are.
    if (encoding == "base64") part.body = DecodeBase64(bytes, body.size());
    else if (encoding == "quoted-printable") part.body = DecodeQuotedPrintable(bytes, body.size());
    else part.body.assign(bytes, bytes + body.size());
    archive.parts.push_back(std::move(part));
  }

  // One entity: its headers, then a leaf or the parts of a multipart, `depth` levels down.
  void Entity(std::string_view s, int depth) {
    std::vector<Header> headers;
    size_t bodyAt = 0;
    if (!ReadHeaders(s, headers, bodyAt)) {
      // A part that begins with no header fields is text/plain (RFC 2046 5.1.1).
      headers.clear();
      bodyAt = 0;
    }
    Content(headers, s.substr(bodyAt), depth);
  }

  void Content(const std::vector<Header>& headers, std::string_view body, int depth) {
    const std::string* typeField = Field(headers, "content-type");
    const ContentType ct = typeField ? ParseContentType(*typeField) : ContentType{};
    const std::string boundary = ct.Param("boundary");
    // A multipart without a boundary of 1 to 200 bytes cannot be split and is kept whole as a
    // leaf.
    if (ct.type.compare(0, 10, "multipart/") != 0 || boundary.empty() || boundary.size() > 200) {
      Leaf(headers, ct, body);
      return;
    }
    // The message itself is depth 0. Parts at depth 8 are still kept when they are leaves, but a
    // multipart there is dropped with all it holds.
    if (depth >= kMaxMimeDepth) return;
    for (std::string_view part : SplitMultipart(body, boundary)) {
      if (archive.parts.size() >= kMaxMimeParts) return;
      Entity(part, depth + 1);
    }
  }
};

int Base64Value(uint8_t c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

int HexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// RFC 2045 6.8: characters outside the alphabet are skipped; "=" ends the data.
std::vector<uint8_t> DecodeBase64(const uint8_t* bytes, size_t length) {
  std::vector<uint8_t> out;
  out.reserve(length / 4 * 3);
  uint32_t bits = 0;
  int count = 0;
  for (size_t i = 0; i < length && bytes[i] != '='; ++i) {
    const int v = Base64Value(bytes[i]);
    if (v < 0) continue;
    // Old bits run out at the top of the unsigned value; only the lowest `count` matter. "TWE="
    // adds 19 and 22 for 12 bits, giving 0x4D with 4 left over, then 4 for 10 bits, giving 0x61;
    // the last 2 bits are dropped.
    bits = (bits << 6) | uint32_t(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(uint8_t(bits >> count));
    }
  }
  return out;
}

// RFC 2045 6.7: "=XX" is the byte XX, "=" at the end of a line (blanks after it allowed) joins
// the lines; any other "=" stands for itself.
std::vector<uint8_t> DecodeQuotedPrintable(const uint8_t* bytes, size_t length) {
  std::vector<uint8_t> out;
  // Enough for any input, since each byte written uses up at least one byte read.
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    if (bytes[i] != '=') {
      out.push_back(bytes[i]);
      continue;
    }
    // A digit beyond the end counts as -1, so a cut-off escape is not read past the data.
    const int hi = i + 1 < length ? HexValue(bytes[i + 1]) : -1;
    const int lo = i + 2 < length ? HexValue(bytes[i + 2]) : -1;
    if (hi >= 0 && lo >= 0) {
      out.push_back(uint8_t(hi * 16 + lo));
      i += 2;
      continue;
    }
    size_t j = i + 1;
    while (j < length && (bytes[j] == ' ' || bytes[j] == '\t')) ++j;
    if (j < length && bytes[j] == '\r') ++j;
    if (j < length && bytes[j] == '\n') {
      // i now stands on the line feed, and the loop's own step moves past it.
      i = j;  // a soft line break
      continue;
    }
    if (j == length) break;  // "=" ending the data
    // Only the "=" is used up; the characters after it are read again as ordinary ones, so "=zz"
    // comes out unchanged.
    out.push_back('=');
  }
  return out;
}

MhtArchive ReadMht(const uint8_t* bytes, size_t length) {
  MhtArchive archive;
  // A null pointer is taken as empty input, which ends as one text/html part with an empty body.
  const std::string_view s(reinterpret_cast<const char*>(bytes), bytes ? length : 0);
  std::vector<Header> headers;
  size_t bodyAt = 0;
  if (ReadHeaders(s, headers, bodyAt) && Field(headers, "content-type")) {
    archive.mime = true;
    Reader{archive}.Content(headers, s.substr(bodyAt), 0);
    const ContentType top = ParseContentType(*Field(headers, "content-type"));
    const std::string start = StripAngles(top.Param("start"));
    // An empty "start" must match nothing, or it would pick the first part that has no Content-ID.
    const auto named = [&](const MimePart& p) { return !start.empty() && p.contentId == start; };
    const auto html = [](const MimePart& p) { return p.contentType == "text/html"; };
    auto it = std::find_if(archive.parts.begin(), archive.parts.end(), named);
    if (it == archive.parts.end()) it = std::find_if(archive.parts.begin(), archive.parts.end(), html);
    // A multipart that yields no parts leaves `parts` empty with root 0, so callers must check
    // `parts` before using root as an index.
    archive.root = it == archive.parts.end() ? 0 : size_t(it - archive.parts.begin());
    return archive;
  }
  MimePart page;
  page.contentType = "text/html";
  page.body.assign(s.begin(), s.end());
  archive.parts.push_back(std::move(page));
  return archive;
}

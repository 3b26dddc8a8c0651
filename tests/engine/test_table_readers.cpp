// The table previews' readers: dBASE files made by python3-dbf, comma-separated text and SQL
// Server data files from our own page writer, each read from an image through the previews'
// reader, and hostile variants of each.
#include <gtest/gtest.h>

#include <memory>

#include "base/ByteOrder.h"
#include "base/Text.h"
#include "disc/ScanSession.h"
#include "fixtures/Files.h"
#include "fixtures/PreviewSource.h"
#include "fixtures/TableFiles.h"
#include "fixtures/TestPaths.h"
#include "preview/MdfReader.h"
#include "preview/PreviewReader.h"
#include "preview/TableReaders.h"
#include "results/FoundEntry.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Cells = std::vector<std::vector<std::u16string>>;

// What a reader gave: column titles with their alignment, and the rows' cells.
struct Table : TableSink {
  std::vector<std::u16string> titles;
  std::vector<bool> right;
  Cells rows;
  void AddColumn(const std::u16string& title, bool rightAligned) override {
    titles.push_back(title);
    right.push_back(rightAligned);
  }
  void SetCell(uint64_t row, uint32_t column, const std::u16string& text) override {
    if (column == 0) {
      EXPECT_EQ(row, rows.size());  // rows come in order, column 0 first
      rows.emplace_back();
    }
    ASSERT_EQ(row + 1, rows.size());
    ASSERT_LT(column, titles.size() ? titles.size() : 1);
    if (rows.back().size() <= column) rows.back().resize(column + 1);
    rows.back()[column] = text;
  }
};

constexpr uint64_t kFileLba = 16;

// A found file `name` holding `content` from sector 16 of a DVD image; the rest of its last
// sector is `slack`.
struct FoundTable {
  ScanSession session;
  FoundEntry entry;
  PreviewDescriptor descriptor;
  FoundTable(const std::u16string& name, const Bytes& content, uint8_t slack = 0) {
    Bytes image(kFileLba * 2048, 0);
    image.insert(image.end(), content.begin(), content.end());
    image.resize((image.size() / 2048 + 2) * 2048, slack);
    const uint64_t sectors = image.size() / 2048;
    fixture::UseImageInMemory(session, std::make_shared<const Bytes>(std::move(image)), MEDIA_DVD, sectors);
    entry = fixture::PlainFile(kFileLba, content.size());
    entry.name = name;
    descriptor = DescribePreview(session, entry, PREVIEW_TAG_VIEWER);
  }
};

bool ReadDbfOf(const Bytes& content, Table& table) {
  FoundTable f(u"t.dbf", content);
  PreviewReader reader(f.session, f.descriptor);
  return ReadDbf(reader, table);
}

bool ReadCsvOf(const std::string& text, Table& table, const std::u16string& name = u"t.csv", uint8_t slack = 0) {
  FoundTable f(name, Bytes(text.begin(), text.end()), slack);
  PreviewReader reader(f.session, f.descriptor);
  return ReadCsv(reader, f.entry.name, f.descriptor, table);
}

std::u16string U(const char* s) { return Utf8ToUtf16(s); }

class DbfFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_dir = fixture::MakeTempDir("dbf"); }
  Bytes Make(const std::string& fields, const std::vector<std::string>& records) {
    const std::string path = s_dir + "/t" + std::to_string(m_count++) + ".dbf";
    fixture::MakeDbf(path, fields, records);
    return fixture::ReadFileBytes(path);
  }
  static std::string s_dir;
  int m_count = 0;
};
std::string DbfFiles::s_dir;

TEST_F(DbfFiles, FieldsBecomeColumnsAndRecordsRows) {
  Table three;
  ASSERT_TRUE(ReadDbfOf(Make("name C(10); age N(3,0); city C(8)", {"'Ann', 31, 'Oslo'", "'Bob', 4, 'Rome'"}), three));
  EXPECT_EQ(three.titles, (std::vector<std::u16string>{u"NAME", u"AGE", u"CITY"}));
  EXPECT_EQ(three.right, (std::vector<bool>{true, true, true}));
  EXPECT_EQ(three.rows, (Cells{{u"Ann       ", u" 31", u"Oslo    "}, {u"Bob       ", u"  4", u"Rome    "}}));

  // Twelve fields, names of the full 10 characters, text in Windows-1252.
  std::string fieldList;
  std::string record;
  for (int i = 0; i < 12; ++i) {
    fieldList += (i ? "; " : "") + std::string("field_") + char('a' + i) + "xyz C(4)";
    record += (i ? ", " : "") + std::string("'c") + std::to_string(i) + "'";
  }
  Table twelve;
  ASSERT_TRUE(ReadDbfOf(Make(fieldList, {record}), twelve));
  ASSERT_EQ(twelve.titles.size(), 12u);
  EXPECT_EQ(twelve.titles[11], u"FIELD_LXYZ");
  ASSERT_EQ(twelve.rows.size(), 1u);
  EXPECT_EQ(twelve.rows[0][11], u"c11 ");
}

// Records longer than a sector, a header whose count the file cannot hold, a field longer than
// the record, another version byte.
TEST_F(DbfFiles, HostileHeadersAreBoundedByTheFile) {
  std::string fieldList;
  for (int i = 0; i < 12; ++i) fieldList += (i ? "; " : "") + std::string("f") + std::to_string(i) + " C(250)";
  std::vector<std::string> records;
  for (int r = 0; r < 5; ++r) records.push_back("'row" + std::to_string(r) + "'" + std::string(11, ' ') + "");
  for (std::string& r : records) {
    std::string fields = r;
    for (int i = 1; i < 12; ++i) fields += ", 'v" + std::to_string(i) + "'";
    r = fields;
  }
  const Bytes wide = Make(fieldList, records);
  ASSERT_GT(Le16(wide.data() + 10), 2048);
  Table table;
  ASSERT_TRUE(ReadDbfOf(wide, table));
  ASSERT_EQ(table.rows.size(), 5u);
  EXPECT_EQ(table.rows[4][0].substr(0, 4), u"row4");
  EXPECT_EQ(table.rows[4][11].substr(0, 3), u"v11");

  Bytes big = Make("name C(10)", {"'Ann'", "'Bob'"});
  PutLe32(big.data() + 4, 0xFFFFFFFFu);
  Table bounded;
  ASSERT_TRUE(ReadDbfOf(big, bounded));
  EXPECT_EQ(bounded.rows.size(), 2u);  // (size - header) / record length

  Bytes longField = Make("a C(2); b C(3)", {"'xy', 'pqr'"});
  longField[32 + 16] = 200;  // field a: longer than the record
  Table skipped;
  ASSERT_TRUE(ReadDbfOf(longField, skipped));
  ASSERT_EQ(skipped.rows.size(), 1u);
  EXPECT_EQ(skipped.rows[0], (std::vector<std::u16string>{u"", u"xyp"}));  // b takes the record's first bytes

  Bytes noLength = Make("a C(2)", {"'xy'"});
  PutLe16(noLength.data() + 10, 0);
  Table none;
  ASSERT_TRUE(ReadDbfOf(noLength, none));
  EXPECT_TRUE(none.rows.empty());

  Bytes memo = Make("a C(2)", {"'xy'"});
  memo[0] = 0x83;
  Table refused;
  EXPECT_FALSE(ReadDbfOf(memo, refused));
  EXPECT_TRUE(refused.titles.empty());
  // A file of three bytes: a header of zeros after its version byte, no fields, no records.
  Table tiny;
  EXPECT_TRUE(ReadDbfOf(Bytes{0x03, 1, 2}, tiny));
  EXPECT_TRUE(tiny.titles.empty());
  EXPECT_TRUE(tiny.rows.empty());
}

TEST(CsvFiles, CommasEndCellsAndCrLfEndsRows) {
  struct Case {
    const char* text;
    std::vector<const char*> titles;
    std::vector<std::vector<const char*>> rows;
  };
  const Case cases[] = {
      {"a,b\r\nc,d\r\n", {"A", "B"}, {{"a", "b"}, {"c", "d"}}},
      {"x\r\n", {"A"}, {{"x"}}},
      // No quoting; a lone CR or LF is text; a last line without CR LF adds nothing after its
      // last comma.
      {"\"p,q\"\r\nu\rv\nw,z", {"A", "B"}, {{"\"p", "q\""}, {"u\rv\nw"}}},
      {"x", {"A"}, {}},
      {",\r\n\r\n", {"A", "B"}, {{"", ""}, {""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Table t;
    ASSERT_TRUE(ReadCsvOf(c.text, t));
    std::vector<std::u16string> titles;
    for (const char* s : c.titles) titles.push_back(U(s));
    EXPECT_EQ(t.titles, titles);
    EXPECT_EQ(t.right, std::vector<bool>(titles.size(), false));
    Cells rows;
    for (const auto& r : c.rows) {
      rows.emplace_back();
      for (const char* s : r) rows.back().push_back(U(s));
    }
    EXPECT_EQ(t.rows, rows);
  }
  // The 27th column is titled with the character after "Z".
  std::string wide;
  for (int i = 0; i < 27; ++i) wide += std::to_string(i) + ",";
  Table t;
  ASSERT_TRUE(ReadCsvOf(wide + "\r\n", t));
  ASSERT_EQ(t.titles.size(), 28u);
  EXPECT_EQ(t.titles[25], u"Z");
  EXPECT_EQ(t.titles[26], std::u16string(1, char16_t(91)));
  EXPECT_EQ(t.rows[0][26], u"26");
}

TEST(CsvFiles, OnlyTheFilesOwnBytesAndAllOfThem) {
  // The rest of the last sector is not read as cells.
  Table slack;
  ASSERT_TRUE(ReadCsvOf("a,b\r\n", slack, u"t.CSV", ','));
  EXPECT_EQ(slack.titles.size(), 2u);
  EXPECT_EQ(slack.rows, (Cells{{u"a", u"b"}}));
  // A CR LF split between two of the reader's pieces, and a 0 byte, are read as any other.
  std::string text(32 * 1024 - 1, 'x');
  text += "\r\nlast,";
  text += '\0';
  text += "\r\n";
  Table split;
  ASSERT_TRUE(ReadCsvOf(text, split));
  ASSERT_EQ(split.rows.size(), 2u);
  EXPECT_EQ(split.rows[0][0].size(), 32u * 1024 - 1);
  EXPECT_EQ(split.rows[1], (std::vector<std::u16string>{u"last", std::u16string(1, u'\0')}));
  // Only a ".csv" name, and never bytes embedded in a UDF file entry.
  Table other;
  EXPECT_FALSE(ReadCsvOf("a,b\r\n", other, u"t.txt"));
  FoundTable embedded(u"e.csv", Bytes{'a', ',', 'b', '\r', '\n'});
  embedded.descriptor.embeddedData = 1;
  PreviewReader reader(embedded.session, embedded.descriptor);
  EXPECT_FALSE(ReadCsv(reader, embedded.entry.name, embedded.descriptor, other));
  EXPECT_TRUE(other.titles.empty());
}

// --- SQL Server data files ------------------------------------------------------------------

struct MdfRead {
  int found = 0;
  std::vector<MdfTable> tables;
};

MdfRead ReadMdfOf(const Bytes& content, const std::u16string& name = u"db.mdf") {
  FoundTable f(name, content);
  MdfReader reader(f.entry.name, f.descriptor);
  MdfRead read;
  read.found = reader.ReadTables(f.session);
  read.tables = reader.Tables();
  EXPECT_TRUE(reader.Pages(MdfReader::PAGES_OBJECTS).empty());
  EXPECT_TRUE(reader.Pages(MdfReader::PAGES_COLUMNS).empty());
  return read;
}

std::vector<std::u16string> ColumnNames(const MdfTable& t) {
  std::vector<std::u16string> names;
  for (const MdfColumn& c : t.columns) names.push_back(c.name);
  return names;
}

std::vector<fixture::MdfTableSpec> SampleTables() {
  using fixture::MdfColumnSpec;
  std::vector<fixture::MdfTableSpec> t(6);
  t[0].name = u"Customers";
  t[0].id = 2001;
  t[0].columns = {{u"CustomerId", 56, 4, false}, {u"Name", 167, 40, true, true}, {u"City", 167, 30, true, false, false}};
  t[1].name = u"Orders_of_the_year_with_a_name_that_runs_on_" + std::u16string(60, u'\u00e9');
  t[1].id = 2002;
  t[1].longForm = true;
  t[1].columns = {{u"OrderId", 56, 4, false, true, false}, {u"Total", 60, 8, true}};
  t[2].name = u"DTProperties";  // never listed
  t[2].id = 2003;
  t[3].name = u"Ghost";  // a deleted row
  t[3].id = 2004;
  t[3].firstByte = 0x3C;
  t[4].name = u"sysobjects";  // a system table
  t[4].id = 1;
  t[4].type[0] = 'S';
  t[5].name = u"Empty";
  t[5].id = 2005;
  return t;
}

TEST(MdfFiles, UserTablesWithTheirOwnColumns) {
  const fixture::MdfFile file = fixture::MakeMdf(SampleTables());
  const MdfRead read = ReadMdfOf(file.bytes);
  ASSERT_EQ(read.found, 1);
  ASSERT_EQ(read.tables.size(), 3u);
  EXPECT_EQ(read.tables[0].name, u"Customers");
  EXPECT_EQ(read.tables[0].tableId, 2001u);
  EXPECT_EQ(ColumnNames(read.tables[0]), (std::vector<std::u16string>{u"CustomerId", u"Name", u"City"}));
  const MdfColumn& name = read.tables[0].columns[1];
  EXPECT_EQ(name.typeId, 167);
  EXPECT_EQ(name.length, 40);
  EXPECT_TRUE(name.AllowsNull());
  EXPECT_EQ(name.columnId, 2);
  EXPECT_FALSE(read.tables[0].columns[0].AllowsNull());
  EXPECT_EQ(read.tables[1].name, SampleTables()[1].name);
  EXPECT_EQ(ColumnNames(read.tables[1]), (std::vector<std::u16string>{u"OrderId", u"Total"}));
  EXPECT_EQ(read.tables[2].name, u"Empty");
  EXPECT_TRUE(read.tables[2].columns.empty());
}

TEST(MdfFiles, TornBitsArePutBack) {
  std::vector<fixture::MdfTableSpec> tables;
  for (uint32_t i = 0; i < 40; ++i) {
    fixture::MdfTableSpec& t = tables.emplace_back();
    t.id = 3000 + i;
    t.name = u"Table_" + Utf8ToUtf16(std::to_string(i)) + std::u16string(100, u'a' + char16_t(i % 26));
    t.columns = {{u"Column_" + std::u16string(90, u'A' + char16_t(i % 26)), 56, 4}};
  }
  const fixture::MdfFile torn = fixture::MakeMdf(tables);
  ASSERT_GT(torn.tornNameBytes, 10);
  const MdfRead read = ReadMdfOf(torn.bytes);
  ASSERT_EQ(read.tables.size(), 40u);
  for (size_t i = 0; i < 40; ++i) {
    EXPECT_EQ(read.tables[i].name, tables[i].name);
    EXPECT_EQ(ColumnNames(read.tables[i]), std::vector<std::u16string>{tables[i].columns[0].name});
  }
  // The bits as the reader puts them back.
  uint8_t page[MdfReader::kPageBytes] = {};
  MdfReader::RestoreTornBits(page, 0xFFFFFFFFu);
  EXPECT_EQ(page[511], 0);
  EXPECT_EQ(page[1023], 3);
  EXPECT_EQ(page[8191], 3);
  MdfReader::RestoreTornBits(page, 0x4u);  // sector 1 gets 01, the others 00
  EXPECT_EQ(page[1023], 1);
  EXPECT_EQ(page[1535], 0);
}

TEST(MdfFiles, WhatHasNoUserTable) {
  EXPECT_EQ(ReadMdfOf(Bytes(8191, 0x01)).found, 0);  // shorter than a page
  std::vector<fixture::MdfTableSpec> system = SampleTables();
  system.erase(system.begin(), system.begin() + 2);
  system.pop_back();
  EXPECT_EQ(ReadMdfOf(fixture::MakeMdf(system).bytes).found, 0);
  EXPECT_EQ(ReadMdfOf(fixture::MakeMdf(SampleTables()).bytes, u"db.ldf").found, 0);
  FoundTable embedded(u"e.mdf", fixture::MakeMdf(SampleTables()).bytes);
  embedded.descriptor.embeddedData = 1;
  MdfReader reader(embedded.entry.name, embedded.descriptor);
  EXPECT_EQ(reader.ReadTables(embedded.session), 0);
}

// Slot counts beyond the slot array's room, row offsets in the header or past the page, names
// of odd, negative or too large lengths: those rows are left out, the others read.
TEST(MdfFiles, HostileCountsAndOffsetsAreChecked) {
  const std::vector<fixture::MdfTableSpec> all = SampleTables();
  const std::vector<fixture::MdfTableSpec> two{all[0], all[5]};
  const Bytes good = fixture::MakeMdf(two, {false, 0}).bytes;
  ASSERT_EQ(ReadMdfOf(good).tables.size(), 2u);
  constexpr uint32_t kObjects = 1, kColumns = 2;  // page numbers
  auto page = [](Bytes& b, uint32_t p) { return b.data() + uint64_t(p) * MdfReader::kPageBytes; };
  auto firstRow = [&good](uint32_t p) { return Le16(good.data() + uint64_t(p) * MdfReader::kPageBytes + 8190); };

  Bytes manySlots = good;
  PutLe16(page(manySlots, kObjects) + 22, 5000);
  EXPECT_EQ(ReadMdfOf(manySlots).found, 0);

  for (uint16_t offset : {uint16_t(0), uint16_t(95), uint16_t(8191), uint16_t(8192), uint16_t(0xFFFF)}) {
    SCOPED_TRACE(offset);
    Bytes badSlot = good;
    fixture::SetMdfSlot(badSlot, kObjects, 0, offset);
    const MdfRead read = ReadMdfOf(badSlot);
    ASSERT_EQ(read.tables.size(), 1u);
    EXPECT_EQ(read.tables[0].name, u"Empty");
  }

  // The first table row's name end (+48): before its start, odd, past 256 bytes, past the page.
  const uint16_t row = firstRow(kObjects);
  for (uint16_t end : {uint16_t(0), uint16_t(49), uint16_t(51), uint16_t(50 + 258), uint16_t(0xFFFE)}) {
    SCOPED_TRACE(end);
    Bytes badName = good;
    PutLe16(page(badName, kObjects) + row + 48, end);
    const MdfRead read = ReadMdfOf(badName);
    ASSERT_EQ(read.tables.size(), 1u);
    EXPECT_EQ(read.tables[0].name, u"Empty");
  }
  Bytes emptyName = good;
  PutLe16(page(emptyName, kObjects) + row + 48, 50);
  EXPECT_EQ(ReadMdfOf(emptyName).tables.at(0).name, u"");

  // A column row whose name's end lies before the name: the column is left out.
  const uint16_t columnRow = firstRow(kColumns);
  Bytes badColumn = good;
  PutLe16(page(badColumn, kColumns) + columnRow + 54, 10);
  const MdfRead read = ReadMdfOf(badColumn);
  ASSERT_EQ(read.tables.size(), 2u);
  EXPECT_EQ(ColumnNames(read.tables[0]), (std::vector<std::u16string>{u"Name", u"City"}));
}

}  // namespace

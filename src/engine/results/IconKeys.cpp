/*
 * Chooses the picture of a results row from the entry's name, attributes and deleted flag.
 * GetIconKey cuts the text from the last dot, lowers it and looks it up in a map built once from
 * the extension groups. GetListIconIndex settles tracks, folders and deleted files by their flags
 * and searches the caller's table for the key of the remaining files. That table must first be
 * filled, normally by FillIconNameTable. For example, "photo.JPEG" gives ".jpeg", then the key
 * ".jpg", then index 33.
 */
#include "results/IconKeys.h"

#include <string>
#include <unordered_map>
#include <vector>

#include "base/Text.h"


namespace {

// The key has to match a text in kIconKeys exactly, or files of the group fall back to ICON_FILE.
struct IconGroup {
  const char* key;
  // Written in lower case with the leading dot, because the lookup compares them with an already
  // lowered extension; a capital letter here would never match.
  std::vector<const char*> extensions;
};

}  // namespace

// A key's position is its picture index, so inserting or reordering entries shifts pictures and
// breaks the fixed ListIconIndex values. Keep all 60 places filled: a missing one would be a null
// pointer, which FillIconNameTable must not assign to a string.
const char* const kIconKeys[kIconKeyCount] = {
    "Fol", "DelFol", "File", "DelFile", ".asm", ".asp", ".au", ".avi",
    ".bas", ".bat", ".bkf", ".bmp", ".bsc", ".c", ".cfg", ".chm",
    ".cpp", ".cs", ".dbf", ".dll", ".doc", ".dsp", ".dsr", ".eml",
    ".exe", ".fnd", ".fon", ".frm", ".gif", ".h", ".hlp", ".htm",
    ".ini", ".jpg", ".js", ".lib", ".mdb", ".msi", ".nfo", ".pdf",
    ".pfm", ".ppt", ".pps", ".psd", ".rar", ".rc", ".reg", ".sln",
    ".swf", ".tif", ".txt", ".vb", ".wab", ".xls", ".xml", ".zip",
    "unknown", "reserve2", "reserve3", "reserve4",
};

namespace {

// Tested in order; the first group that lists an extension wins (".crw", ".msp", ".cdx" and
// ".ldb" stand in two groups and take the first).
const IconGroup kGroups[] = {
    {".asm", {".asm", ".asmx", ".vsz", ".vsprops", ".s"}},
    {".asp", {".asp", ".aspx", ".asa", ".asax"}},
    {".au", {
        ".aif", ".aiff", ".asf", ".asx", ".au", ".cda", ".mid", ".midi", ".ram", ".snd", ".wm",
        ".wmd", ".wax", ".m3u", ".mp3", ".rm", ".rmi", ".wav", ".voc", ".3gp", ".amr", ".aac",
        ".mmf", ".ra"}},
    {".avi", {
        ".avi", ".avs", ".m1s", ".m1v", ".m2v", ".mmm", ".mov", ".mp2", ".mp4", ".mpa", ".mpe",
        ".mpeg", ".mpg", ".mps", ".mpv2", ".mod", ".mpv", ".wmv", ".wma", ".wmx", ".wmz", ".mp2v",
        ".vob", ".flv"}},
    {".bas", {".bas", ".cls", ".cd", ".ctl", ".mad", ".maw", ".vbz", ".xdr"}},
    {".bat", {
        ".bat", ".cmd", ".scf", ".sys", ".mak", ".prg", ".fxp", ".app", ".class", ".mk", ".btm",
        ".pmk"}},
    {".bmp", {
        ".bmp", ".cpt", ".cr2", ".crw", ".dcr", ".indd", ".k25", ".kdc", ".l64", ".mng", ".nef",
        ".orf", ".qfx", ".raf", ".ras", ".img", ".cap", ".dcx", ".dpx", ".dib", ".drw", ".ds4",
        ".msp", ".pcx", ".xbm", ".ppm", ".pbm", ".pgm", ".wbmp", ".pnm", ".tga", ".erf"}},
    {".bsc", {
        ".bsc", ".cdx", ".clp", ".inl", ".ldb", ".mny", ".ncb", ".nff", ".nsf", ".obj", ".obs",
        ".o", ".opt", ".yxx", ".pl", ".py", ".y", ".java", ".a", ".inc", ".map", ".lst", ".def",
        ".lic", ".tli", ".sbr", ".dic", ".exc"}},
    {".c", {".c", ".cc"}},
    {".cfg", {
        ".cfg", ".config", ".pst", ".xst", ".rwz", ".ost", ".otm", ".det", ".nk2", ".fdm", ".epf",
        ".nick"}},
    {".chm", {".chm", ".hxe", ".hxk", ".hxs"}},
    {".cpp", {".cpp", ".cxx"}},
    {".cs", {".cs", ".csproj", ".csdproj"}},
    {".dbf", {".dbf", ".pdb", ".fpt", ".dct", ".dbc", ".cdx"}},
    {".dll", {".dll", ".db"}},
    {".doc", {
        ".doc", ".dochtml", ".dot", ".dothtml", ".rtf", ".wpd", ".docxml", ".docmhtl", ".docx",
        ".docm", ".dotm", ".dotx", ".wri", ".wps", ".dotxml", ".dotmhtl"}},
    {".dsp", {".dsp", ".vcproj", ".vcp"}},
    {".eml", {".eml", ".dbx", ".mbx", ".msg", ".oft", ".mapimail"}},
    {".exe", {".exe", ".bin", ".com", ".scr", ".hta", ".out"}},
    {".fon", {".fon", ".ttf", ".font"}},
    {".frm", {".frm", ".frx", ".frt"}},
    {".gif", {
        ".gif", ".emf", ".wmf", ".png", ".theme", ".tpl", ".thm", ".x3f", ".wpg", ".t64", ".sr2",
        ".sid"}},
    {".h", {".h", ".hh", ".pch", ".hxx", ".hpp"}},
    {".hlp", {".hlp", ".hpj", ".hxct"}},
    {".htm", {
        ".htm", ".html", ".cgi", ".htt", ".jsp", ".php", ".plg", ".url", ".shtm", ".shtml", ".xht",
        ".xhtml", ".mht", ".mhtml", ".pub", ".pubhtml"}},
    {".ini", {".ini", ".css", ".inf", ".info", ".drv"}},
    {".jpg", {
        ".jpg", ".jpe", ".jpeg", ".jfif", ".cdr", ".crw", ".pic", ".pict", ".jp2", ".jbg", ".jpc",
        ".jng", ".dng"}},
    {".js", {".js", ".jse", ".mat", ".awk", ".rgs", ".jsx", ".vbs", ".wsc"}},
    {".lib", {".lib", ".exp", ".ocx"}},
    {".mdb", {
        ".mdb", ".mda", ".ade", ".adn", ".adp", ".ldb", ".mdf", ".ldf", ".mas", ".mde", ".mdhtml",
        ".mdn", ".mdt", ".mdw", ".mdz", ".udl"}},
    {".msi", {".msi", ".msp", ".zap"}},
    {".pdf", {
        ".pdf", ".ppd", ".ps", ".akf", ".apf", ".clx", ".env", ".fdf", ".hyp", ".joboption",
        ".pdx", ".rmf", ".sequ", ".udc", ".xdp", ".xfdf", ".jdf", ".mjd", ".pdp"}},
    {".pps", {".pps", ".ppsx"}},
    {".ppt", {
        ".ppt", ".pot", ".pothtml", ".ppa", ".pwz", ".ppthtml", ".pptmhtml", ".potx", ".pptx"}},
    {".psd", {
        ".psd", ".pdd", ".pct", ".pef", ".psb", ".psf", ".psp", ".pxr", ".sct", ".srf", ".raw"}},
    {".rar", {
        ".rar", ".arc", ".arj", ".bag", ".bz2", ".bhx", ".gz", ".jar", ".lza", ".sit", ".tar",
        ".tgz", ".ace", ".bz", ".7z", ".hqx", ".iso", ".lha", ".tbz2", ".tbz", ".xxe", ".lzh",
        ".b64", ".wzmul", ".wzf", ".tz", ".uu", ".uue", ".taz", ".r00", ".r01", ".r02", ".r03",
        ".r04", ".r05", ".r06", ".r07", ".r08", ".r09", ".r10", ".r11", ".r12", ".r13", ".r14",
        ".r15", ".r16", ".r17", ".r18", ".r19", ".r20", ".r21", ".r22", ".r23", ".r24", ".r25",
        ".r26", ".r27", ".r28", ".r29"}},
    {".rc", {".rc", ".res", ".rc2", ".rct", ".resx", ".vct", ".vcx", ".dsm", ".pag"}},
    {".sln", {".sln", ".dsw", ".vcw", ".suo"}},
    {".swf", {".swf", ".fla"}},
    {".tif", {".tif", ".tiff", ".skin", ".mdi"}},
    {".txt", {".txt", ".text", ".dat", ".lnk", ".log", ".pwl", ".bak", ".lgc", ".asc", ".cas"}},
    {".vb", {".vb", ".vbp", ".vbproj", ".vbg", ".vbdproj"}},
    {".xls", {
        ".xls", ".csv", ".wks", ".xlb", ".xlm", ".xlv", ".xlw", ".xlxml", ".xlthtml", ".xlt",
        ".xlshtml", ".xlsmhtml", ".xll", ".xlk", ".xlc", ".xla", ".xltx", ".xlsx", ".wk1", ".wk3",
        ".wk4", ".fmt", ".fm3", ".slk", ".cnv"}},
    {".xml", {".xml", ".xrb", ".dtd", ".xsl", ".xslt", ".xoml", ".xmta", ".xaml"}},
    {".zip", {".zip", ".cab", ".z", ".dmp"}},
    {"unknown", {".ico", ".cur", ".ani"}},
};

// Extension -> key of the first group listing it.
const std::unordered_map<std::string, std::string>& ExtensionKeys() {
  // Built on the first call and kept for the life of the program; initialization of a local static
  // is thread-safe. kGroups holds vectors filled during static initialization, so a call from
  // another global's constructor could cache an empty map for good.
  static const std::unordered_map<std::string, std::string> map = [] {
    std::unordered_map<std::string, std::string> m;
    // emplace leaves an existing key alone, which makes the earlier group win: ".crw" stays with
    // ".bmp" although ".jpg" lists it too. Assigning with [] would reverse that.
    for (const IconGroup& g : kGroups)
      for (const char* ext : g.extensions) m.emplace(ext, g.key);
    return m;
  }();
  return map;
}

// UTF-8 of a UTF-16 text with A-Z lowered (the keys and extensions are ASCII; other characters
// keep their case, which no key depends on). Unpaired surrogates become U+FFFD.
std::string LowerUtf8(std::u16string_view s) {
  std::string out = Utf16ToUtf8(s);
  // Lowering byte by byte cannot damage other characters, since every byte of a multi-byte UTF-8
  // sequence lies outside the ASCII range.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  return out;
}

}  // namespace

// With a table left empty, every file that reaches the search would get ICON_FILE, because a key
// is never empty.
void FillIconNameTable(std::string (&table)[kIconKeyCount]) {
  for (int i = 0; i < kIconKeyCount; ++i) table[i] = kIconKeys[i];
}

std::string GetIconKey(std::u16string_view name) {
  // Only the last dot counts: "a.tar.gz" is looked up as ".gz" and gets ".rar". A name ending in a
  // dot yields just ".", which no group lists.
  const size_t dot = name.rfind(u'.');
  if (dot == std::u16string_view::npos) return "unknown";
  std::string ext = LowerUtf8(name.substr(dot));
  const auto& keys = ExtensionKeys();
  auto it = keys.find(ext);
  // Returning the extension itself lets pictures without a group be found: ".reg" is in no group,
  // yet matches index 46 of the table.
  return it == keys.end() ? ext : it->second;
}

int GetListIconIndex(std::u16string_view name, uint8_t attributes, uint8_t deleted,
                     const std::string (&table)[kIconKeyCount]) {
  const std::string key = GetIconKey(name);
  // Must come before the folder test, since a value above 63 may also have bit 0x10 set: 0x50 is a
  // track here, not a folder. The deleted flag does not change a track's picture.
  if (attributes > 63) return ICON_MEDIA_TRACK;
  if (attributes & 0x10) return deleted ? ICON_DELETED_FOLDER : ICON_FOLDER;
  if (deleted) return ICON_DELETED_FILE;
  // Starts past the four fixed folder and file pictures; the lowest matching index wins. A name
  // without a dot has the key "unknown" and so gets 56, while an unlisted extension such as ".qqq"
  // matches nothing and gets 2.
  for (int i = 4; i < kIconKeyCount; ++i)
    if (table[i] == key) return i;
  return ICON_FILE;
}


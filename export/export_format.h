// The export file's format in one place: the writer (export/row_text.cpp, export/export_file.cpp), the
// checks at OK and the tests read it. Texts are GBK bytes in the product (the sources are UTF-8).
#pragma once

namespace exportformat {
// The header line's first fields (time, name, market, code); a field for each data-type entry follows.
const char kHeaderText[] = "时间,股票的名称,股票市场,代码";
const char kSeparator = ',';
const char kLineEnd[] = "\r\n";
// What stands for an ASCII comma inside an entry's header field, so the entry stays one column.
const char kFullWidthComma[] = "，";  // two bytes in GBK
// A field holding any of these is put in double quotes, each quote doubled (RFC 4180).
const char kQuotedWhenHolding[] = ",\"\r\n";
const char kQuote = '"';

// FOLDER\FIRST-LAST_OutPutFile(STAMP)TYPE; the stamp's two time separators are full-width colons.
const char kPathFormat[] = "%s\\%d-%d_%s(%s)%s";
const char kFileStem[] = "OutPutFile";
const char kStampFormat[] = "%d-%d-%d_%d：%d：%d";
const char kTypeTxt[] = ".txt", kTypeCsv[] = ".csv";  // compared exactly, case and all
// What the temporary name adds to the final one while the run writes.
const char kTemporarySuffix[] = ".part";
}  // namespace exportformat

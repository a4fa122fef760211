// The tool's fixed texts as a user reads them (UTF-8, "\n" line ends),
// written out independently of the tool's own tables.
#pragma once

#include <string>

inline const std::string kNoMatch = "  該当するファイルはありませんでした";

inline const std::string kUsage =
    "\n  …指定期間に作成または更新されたファイルを探す… 使い方 v2.0(by Y.I)\n\n"
    " >KIKAN [ディレクトリ] [期間年月日]\n\n"
    "　・[ディレクトリ]は…例… C: | E:NIFLOG\n"
    "　・[期間年月日]…例… 030701-030801 | -030801 | 030701- | 030223 \n"
    "　・[オプション]はスタンプのモード…例… [ a | A | m | M | c | C ]\n"
    "　                                         access  modify  change \n"
    "　・該当があればＰＡＴＨ・ＬＩＳＴを表示\n";

inline const std::string kAbout = "\n このソフトウェアは当年還暦の岩城洋平が作製したものです｡\n\n";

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

// The stream writer's messages, with no line end.
inline const std::string kPeriodMissing = "!! 期間指定が必要";
inline const std::string kPathNotDrive = "!! PATH の指定はドライブ名から";
inline const std::string kNoDrive = "!! 存在しないドライブ";

// The period's messages, each a line.
inline const std::string kStartMonth = "  !! 始月が正しくない\n";
inline const std::string kStartDay = "  !! 始日が正しくない\n";
inline const std::string kEndMonth = "  !! 終月が正しくない\n";
inline const std::string kEndDay = "  !! 終日が正しくない\n";
inline const std::string kStartAfterEnd = "  !!  期間を正しく指定しなさい\n";

// The header before the first result line.
inline const std::string kResultHeader = "\n ....bytes yyyy-mm-dd hh:mm ... path list ... \n\n";

// The texts the commands show, in one place.
#pragma once

namespace tarnwell::text {

// Fixed message strings, mostly Japanese, shared as inline constants; the longer notices carry
// their own line breaks, while the status texts at the end are single lines without one.
inline constexpr char kNotANumber[] = "増幅率に正しい数値を入れて下さい。\n";
// The limits are written out as text, so they have to be changed by hand together with kLowestAmp
// and kHighestAmp in the loudness search.
inline constexpr char kOutOfRange[] = "増幅率の範囲は、12.5～3200です。\n";
inline constexpr char kSourceOpenFailed[] =
    "変換元ファイルが開けませんでした\n（拡張子まで指定してください）\n";
inline constexpr char kOverwriteQuestion[] = "変換先と同名のファイルが存在します。上書きしますか？";
inline constexpr char kDestinationOpenFailed[] =
    "変換先ファイルのオープンに失敗しました\n処理を中止します\n";
inline constexpr char kRiffNotFound[] =
    "wave file ではありません。\n(RIFF not found) \n処理を中止します\n";
inline constexpr char kBadFileSize[] = "ファイルサイズ異常\n処理を中止します\n";
inline constexpr char kNotStandardFormat[] = "not standard format\n ";
inline constexpr char kWriteFailed[] =
    "変換先ファイルへの書き込みに失敗しました\n処理を中止します\n";
inline constexpr char kReadFailed[] = "変換元ファイルの読み込みに失敗しました\n処理を中止します\n";

inline constexpr char kStatusRiffFound[] = "RIFF File found";
inline constexpr char kStatusFmtFound[] = "fmt structure found";
inline constexpr char kStatusSkipping[] = "データスキップ中";
inline constexpr char kStatusConverting[] = "データ変換中";
inline constexpr char kStatusCancelling[] = "中断処理中";
inline constexpr char kStatusMeasuring[] = "測定中";

}  // namespace tarnwell::text

#include "trap/error_trap.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <new>
#include <string_view>

#include "console/files/work_file.hpp"

namespace zem {
namespace {

struct FileRow {
  int code;
  const char* firstText;
  const char* secondText;
};

// Tested in this order; at most one applies.
constexpr FileRow kFileRows[] = {
    {kFileNotFound, "LE FICHIER ", " EST INTROUVABLE"},
    {kPathNotFound, "LE CHEMIN ", " EST INTROUVABLE"},
    {kPermissionDenied, "soi Le disque ou le fichier ",
     " son prot\x82g\x82 en \x82"
     "criture"},
    {kBadFileName, "le Nom de fichier ", " est incorect "},
};

void ShowFileRow(const FileRow& row, const Text& fileName, Console& console) {
  console.Print("");
  console.PrintLineEnd();
  console.SetColour(kGrey);
  console.Print(row.firstText);
  console.SetColour(kGreen);
  console.Print(FoldToCapitals(fileName));
  console.SetColour(kGrey);
  console.Print(row.secondText);
  console.PrintLineEnd();
}

// The memory message in UTF-8, for an output the console could not be made
// for.
constexpr std::string_view kNoMemoryUtf8 = "Pas assez de m\u00e9moire pour executer cette t\u00e2che...\n";
constexpr std::string_view kWholeResultBefore = "Le r\x82sultat complet est dans ";
constexpr std::string_view kWholeResultAfter = ": ne le supprimez pas.";
// Made when the program is built: the trap may have no memory to make it.
constexpr auto kWholeResultText = [] {
  std::array<char, kWholeResultBefore.size() + kWorkFileName.size() + kWholeResultAfter.size()> text{};
  auto* end = std::ranges::copy(kWholeResultBefore, text.begin()).out;
  end = std::ranges::copy(kWorkFileName, end).out;
  std::ranges::copy(kWholeResultAfter, end);
  return text;
}();
constexpr std::string_view kWholeResultLine(kWholeResultText.data(), kWholeResultText.size());

}  // namespace

int OutOfMemoryWithoutConsole(ByteSink& output) {
  output.WriteDiagnostic(kNoMemoryUtf8);
  return kOutOfStringSpace;
}

int ErrorTrap(int code, const Text& fileName, RunPhase phase, Console& console, FileChannels& channels) {
  try {
    for (const FileRow& row : kFileRows) {
      if (row.code == code) ShowFileRow(row, fileName, console);
    }
    if (code == kOutOfStringSpace) {
      console.PrintLine(
          "Pas assez de m\x82moire pour executer cette t\x83"
          "che...");
      // Once the copy back has begun the work file may be the only complete
      // copy of the result.
      if (phase <= RunPhase::kWorkComplete) channels.DiscardWorkFile();
      channels.CloseAll();
    } else {
      console.Print("Erreur N\xF8 ");
      console.PrintNumber(static_cast<std::int64_t>(code));
      console.PrintLineEnd();
      // A work file cut short is scrap; a complete one is kept.
      if (phase <= RunPhase::kTransforming) channels.DiscardWorkFile();
      channels.CloseAll();
    }
  } catch (const Failure&) {
    // The trap is entered once: a failure of its own steps ends the run.
  } catch (const std::bad_alloc&) {
  }
  if (phase == RunPhase::kCopyingBack) {
    // So that nobody deletes it as scrap.
    try {
      console.PrintLine(kWholeResultLine);
    } catch (const Failure&) {
    } catch (const std::bad_alloc&) {
    }
  }
  return code;
}

}  // namespace zem

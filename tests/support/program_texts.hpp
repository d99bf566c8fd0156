#pragma once

// What the program shows, as the tests expect it: the dialogues' texts, the
// title screen, the trap's generic row and the report of a run on a pipe.

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "support/keys.hpp"

namespace zem::test {

inline const std::string kWorkFile = "~temp.tmp";
// After a failure once the copy back has begun.
inline const std::string kWholeResultLine = "Le r\u00e9sultat complet est dans ~temp.tmp: ne le supprimez pas.";
inline const std::string kFilePrompt = "Entrez le fichier à crypter: > ";
inline constexpr int kFilePromptRow = 14;
// The prompt is 31 characters wide, so the answer starts in column 32.
inline constexpr int kAnswerColumn = 32;
inline const std::string kKeyPrompt = "Entrez la clef: ";
inline constexpr int kKeyColumn = 17;
inline const std::string kNoKeyLine = "Erreur vous n'avez entré aucune clef...";
inline const std::string kRetryQuestion = "Entrer une nouvelle clef [O/N]? ";
// When standard input ends before a key was read.
inline const std::string kInputEndedLine = "Erreur: Fin de l'entrée, aucune clef n'a été lue";

// Rows 1 to 12 of the title screen, as the program draws them.
inline const std::vector<std::string> kTitleRows = {
    "                    ═════════╗  ╔════════  ╔╗       ╔╗",
    "                           ╔═╝  ║          ║╚╗     ╔╝║",
    "                         ╔═╝    ║          ║ ╚╗   ╔╝ ║",
    "                       ╔═╝      ╚══════    ║  ╚╗ ╔╝  ║",
    "                     ╔═╝        ╔══════    ║   ╚═╝   ║",
    "                    ╔╝          ║          ║         ║",
    "                    ╚═════════  ╚════════  ║         ║",
    "                             ...ZEM V4.0...",
    "",
    "ZEM 4.0 Programme de cryptage/decryptage (Aout 2001).",
    "Auteurs: les développeurs du projet ZEM.",
    "Site web: voir le fichier README du projet.",
};

// The keys of the harness as owning strings, for tables and concatenation.
namespace pressed {
inline const std::string kEnter{key::kEnter};
inline const std::string kBackspace{key::kBackspace};
inline const std::string kEscape{key::kEscape};
inline const std::string kTab{key::kTab};
inline const std::string kUp{key::kUp};
inline const std::string kDown{key::kDown};
inline const std::string kRight{key::kRight};
inline const std::string kLeft{key::kLeft};
inline const std::string kHome{key::kHome};
inline const std::string kEnd{key::kEnd};
inline const std::string kInsert{key::kInsert};
inline const std::string kDelete{key::kDelete};
inline const std::string kPageUp{key::kPageUp};
inline const std::string kPageDown{key::kPageDown};
}  // namespace pressed

// The generic row's text for a code: "Erreur N° ", then the code with its sign
// blank and trailing blank.
inline std::string GenericRow(int code) { return "Erreur N\u00b0  " + std::to_string(code) + " "; }

inline const std::string kGaugeLabel = "Cryptage en cours: ";
inline const std::string kFilledCell = "\u2588";

// What a finished run writes to a pipe: the gauge once, in its final state,
// the empty row, and the byte count with the trailing blank of its number.
inline std::string PipedReport(std::int64_t length) {
  std::string gauge = kGaugeLabel;
  for (int i = 0; i < 20; ++i) gauge += kFilledCell;
  return gauge + " 100 %\n\nNombre d'octets Crypt\u00e9s: " + std::to_string(length) + " \n";
}

// The time line depends on how long the run took; a well-formed one is cut
// out of the output, anything else is left in to fail the comparison.
inline std::string WithoutTimeLine(const std::string& out) {
  static const std::regex kTimeLine(
      "Temps de cryptage: (1  Seconde|([2-9]|[1-5][0-9]|60)  Secondes|[0-9]+(\\.[0-9]+)?  Minutes)\n");
  const std::string marker = "Nombre d'octets Crypt\u00e9s:";
  std::size_t count = out.find(marker);
  if (count == std::string::npos) return out;
  std::size_t next = out.find('\n', count);
  if (next == std::string::npos) return out;
  std::size_t end = out.find('\n', next + 1);
  if (end == std::string::npos) return out;
  std::string line = out.substr(next + 1, end - next);
  if (!std::regex_match(line, kTimeLine)) return out;
  return out.substr(0, next + 1) + out.substr(end + 1);
}

}  // namespace zem::test

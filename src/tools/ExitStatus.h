#pragma once

// The converter's exit statuses; the help lists them from this table, in one place.
namespace ExitStatus {
constexpr int Ok = 0;     // everything converted, or already up to date
constexpr int Failed = 1; // at least one input could not be converted
constexpr int Usage = 2;  // wrong options or arguments
// Written from a cut input, as far as it could be read; the warning is on standard error.
// Batch mode ends with it when no input failed.
constexpr int Partial = 3;

struct Row {
    int code;
    const char* meaning;
};
inline constexpr Row kRows[] = {
    {Ok, "tout est converti (ou sauté, déjà à jour)"},
    {Failed, "au moins une entrée n'a pas pu être convertie"},
    {Usage, "options ou arguments incorrects"},
    {Partial, "image écrite d'après un fichier incomplet (seule la partie lisible ; avertissement sur la sortie d'erreur)"},
};
} // namespace ExitStatus

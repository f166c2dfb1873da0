#pragma once

// Both programs tell in these words of the failures that are no part of their
// own work (memory, standard output, an exception that nothing else caught),
// so that trajet and trajet-survey say them alike.

#include "text.hpp"

#include <exception>
#include <string>
#include <string_view>

namespace trajet {

inline constexpr std::string_view out_of_memory_message = "mémoire insuffisante";
inline constexpr std::string_view output_failure_message = "impossible d'écrire sur la sortie standard";
inline constexpr std::string_view unknown_failure_message = "erreur inattendue d'un type inconnu";

// The words for an exception that reached a program's main: "erreur
// inattendue : " and its own message, escaped.
[[nodiscard]] inline std::string unexpected_failure_message(const std::exception& failure) {
    std::string message = "erreur inattendue : ";
    message += printable(failure.what());
    return message;
}

}  // namespace trajet

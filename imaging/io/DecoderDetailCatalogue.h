#pragma once

#include <QString>

#include <cstdint>

// What a decoder helper may say about a failure besides its result code: the
// number of one of these fixed sentences, never text of its own. The German
// sentence is made here, in the program; a detail not in the catalogue
// crosses as 0 (none) and the helper's words stay in the log.
namespace DecoderDetailCatalogue {

std::int32_t IdOf(const QString& detail);
// Empty for 0 and for numbers outside the catalogue.
QString Text(std::int32_t id);

} // namespace DecoderDetailCatalogue

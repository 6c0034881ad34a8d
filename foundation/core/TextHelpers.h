#pragma once

#include <QString>

// Decimal number typed with either mark: "." and "," both count as the
// decimal mark, so "12.5" and "12,5" read alike; a text with two marks
// ("1.234,5") is no number. With stripPercent one trailing "%" is dropped
// (the value is not divided by 100). Surrounding blanks are allowed, an
// exponent too. Anything else gives defaultValue.
double StrToFloatLocale(const QString& text, bool stripPercent, double defaultValue);

// The syntax rule for the communication e-mail address: longer than three
// characters, exactly one "@", at least one ".", none of ()[];:,<> or a
// blank, and no ".@". Nothing else is checked.
bool IsValidEmailAddress(const QString& text);

// German description of a DICOM modality code (compared in lower case);
// empty for an empty or unknown code.
QString ModalityDescription(const QString& code);

// The folder of path, a "/", and name: JoinToFolderOf(programPath,
// "BootLoader.new") names that file beside the program. A path without a
// folder gives name alone (relative, never the file-system root).
QString JoinToFolderOf(const QString& path, const QString& name);

// A new random GUID: 36 upper-case characters 8-4-4-4-12, no braces.
QString NewGuidText();

// Occurrences of the single character ch in text (case matters); 0 when
// ch is not exactly one character.
int CountChar(const QString& text, const QString& ch);

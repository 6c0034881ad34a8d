#pragma once

#include <QString>

namespace MorlatXMLDefine {

// Result codes of the settings documents.
enum XmlResult : int {
    XML_OK = 1,
    XML_FAILED = 0,
    XML_NO_FILE_NAME = -73,
    XML_FILE_NOT_FOUND = -144,
    XML_LOAD_FAILED = -184,
    XML_SAVE_FAILED = -196,
    XML_READ_ONLY = -202,
    XML_DECRYPT_FAILED = -236
};

// Parameters of opening a settings document.
struct _MORLAT_XML_PARAMS_EX
{
    QString FileName;
    QString ProjectTag;        // name of the root element of a created document
    bool CreateIfMissing = false;
    bool AddExtension = true;  // give the file name the extension ".xml"
    bool WriteVersion = true;  // "Version" attribute on a created root
    bool Scrambled = false;
};

} // namespace MorlatXMLDefine

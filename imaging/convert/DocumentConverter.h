#pragma once

#include "imaging/io/ImagingResult.h"

#include <QString>
#include <QStringList>

#include <atomic>

// Where and how documents are converted. Tests point officeProgram at a
// stand-in script and workFolder at a temporary folder.
struct DocumentConversionSettings {
    // Absolute path of LibreOffice's soffice; empty: the installed one.
    QString officeProgram;
    // Private folder for the office profile and the per-conversion folders;
    // empty: "work" in the client data folder.
    QString workFolder;
    // LibreOffice is stopped (with everything it started) after this time.
    int timeLimitMs = 120 * 1000;
    // Folders the office program may write besides its profile and the
    // conversion's folder: none in the program (stand-ins of the tests
    // record there what they were given).
    QStringList extraWritableFolders;

    // /usr/bin/soffice, else LibreOffice's program folder; empty when neither exists.
    static QString InstalledOfficeProgram();
};

// Converts text, RTF, DOCX and HTML documents into PDF files. A target is
// written only for a complete PDF with at least one page, atomically and with
// mode 0600 (the documents are patient data); on any failure the target is
// left as it was and the result says why. Text and HTML are laid out by Qt in
// the contained layout process (DocumentLayoutClient: one per conversion,
// 30 s of its work; the pictures have their own budget), never in the program: an HTML document is first measured by
// HtmlNestingBudget and refused when nested too deeply. RTF and DOCX go
// through LibreOffice behind its barrier in a private folder (see OfficeConverter).
// Each conversion stands on its own: nothing of an earlier call is printed
// again. The conversions block; run them on a worker (TfmConvertProgress does)
// and stop them with RequestCancel from any thread.
class DocumentConverter {
public:
    explicit DocumentConverter(DocumentConversionSettings settings = {});

    // Text of more characters is refused before layout (some 250 pages).
    static constexpr qsizetype MaxTextChars = qsizetype(2) << 20;
    // The pictures of one HTML document: decoded pixels and time in all.
    static constexpr qint64 PictureBudgetBytes = qint64(512) << 20;
    static constexpr int PictureBudgetMs = 30000;

    // Whole content of a text file: A4, Liberation Sans 10 pt, a 184 mm column.
    ImagingResult ConvertTextToPDF(const QString& text, const QString& targetPath);
    // Content of an RTF file; A4 unless the document sets its own paper size.
    ImagingResult ConvertRTFToPDF(const QString& rtfText, const QString& targetPath);
    // A Word 2007+ document, written as PDF/A-2b.
    ImagingResult ConvertDocxToPDF(const QString& docxPath, const QString& targetPath);
    // An HTML file (charset from its byte order mark or meta tag, else UTF-8 when
    // valid, else Windows-1252): A4, 20 mm margins, PDF/A-1b. Pictures and style
    // sheets are taken only from below the file's own folder (HtmlResourceFolder);
    // each picture file is decoded once by the decoder helper and scaled down
    // once to the largest place it is printed in at 300 dpi.
    ImagingResult ConvertHTMLToPDF(const QString& htmlPath, const QString& targetPath);

    void RequestCancel() { m_cancel.store(true); }
    bool CancelRequested() const { return m_cancel.load(); }

    const DocumentConversionSettings& Settings() const { return m_settings; }

    // Checks that the bytes are a complete PDF with at least one page and writes
    // them to the target (0600, atomically).
    static ImagingResult StorePdf(const QByteArray& pdf, const QString& targetPath);

private:
    DocumentConversionSettings m_settings;
    std::atomic_bool m_cancel { false };
};

// Document conversion, in one run:
// - HTML with pictures: DocumentConverter::ConvertHTMLToPDF (the contained
//   layout process) against the in-process layout it replaced
//   (InProcessHtmlReference.cpp, bench only), on a generated report of a few
//   pages with six photographs.
// - DOCX: DocumentConverter::ConvertDocxToPDF (LibreOffice behind its
//   launcher) against a direct "soffice --headless --convert-to" with the
//   same import and export options and a private profile of its own, on a
//   generated 20-page document.
// Each pair is warmed once, then run interleaved; medians and ratios are printed.
//
//   bench_convert [--rounds=N]      (default 5)

#include "DocxFixture.h"
#include "InProcessHtmlReference.h"

#include "imaging/convert/DocumentConverter.h"
#include "imaging/convert/OfficeConverter.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

const QString ExportFilter =
    QStringLiteral("pdf:writer_pdf_Export:{\"SelectPdfVersion\":{\"type\":\"long\",\"value\":\"2\"}}");

// Takes a copy because it sorts. The list must not be empty; main runs at least one round. Five
// values give the one at index 2, four the mean of those at 1 and 2.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

bool Ours(const QString& work, const QString& docx, const QString& target, double* seconds)
{
    // The old result goes before the timer starts, so each run writes a new file and the deletion
    // is not timed.
    QFile::remove(target);
    DocumentConversionSettings settings;
    settings.workFolder = work;
    QElapsedTimer timer;
    timer.start();
    const ImagingResult result = DocumentConverter(settings).ConvertDocxToPDF(docx, target);
    *seconds = timer.nsecsElapsed() / 1e9;
    if (!result)
        std::fprintf(stderr, "ours failed: %s\n", qPrintable(result.ErrorText()));
    return result.ok();
}

// The output folder is emptied on each call and must hold nothing else. The profile is left in
// place, so what soffice stores there at the warm-up serves the later rounds.
bool Reference(const QString& profile, const QString& docx, const QString& outDir, double* seconds)
{
    QDir(outDir).removeRecursively();
    QDir().mkpath(outDir);
    QProcess process;
    process.setProgram(DocumentConversionSettings::InstalledOfficeProgram());
    // soffice takes the profile location as a file URL, not as a plain path. A profile of its own
    // also keeps the run apart from an office instance that uses the default one.
    process.setArguments({ QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(profile).toString(),
        QStringLiteral("--headless"), QStringLiteral("--norestore"), QStringLiteral("--nolockcheck"),
        QStringLiteral("--infilter=MS Word 2007 XML"), QStringLiteral("--convert-to"), ExportFilter,
        QStringLiteral("--outdir"), outDir, docx });
    process.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer timer;
    timer.start();
    process.start();
    // The time includes starting soffice. A failed start or more than 300 seconds makes
    // waitForFinished return false. The PDF takes its base name from the input, so the document
    // passed in must be called bench.docx.
    const bool ok = process.waitForFinished(300 * 1000) && process.exitCode() == 0
        && QFile::exists(QDir(outDir).filePath(QStringLiteral("bench.pdf")));
    *seconds = timer.nsecsElapsed() / 1e9;
    if (!ok)
        std::fprintf(stderr, "reference failed: %s\n", process.readAll().constData());
    return ok;
}

// A report of a few pages: headings, paragraphs, a table, and six photographs
// (3000 x 2000, noisy so they compress like photographs) shown 600 pixels wide.
QString WriteHtmlReport(const QString& folder)
{
    QDir().mkpath(folder);
    QByteArray html = "<html><head><meta charset=\"utf-8\"></head><body><h1>Konstanzprüfung</h1>";
    for (int i = 0; i < 6; ++i) {
        QImage photo(3000, 2000, QImage::Format_RGB32);
        // Each picture has its own fixed seed, so the six differ from each other but are the same
        // on every run.
        quint32 seed = 12345u + quint32(i);
        for (int y = 0; y < photo.height(); ++y) {
            auto* line = reinterpret_cast<quint32*>(photo.scanLine(y));
            for (int x = 0; x < photo.width(); ++x) {
                // The unsigned product wraps at 32 bits, which is well defined and part of the
                // generator.
                seed = seed * 1664525u + 1013904223u;
                const int base = (x / 12 + y / 9 + i * 40) & 0xff;
                // The top four bits of the seed add 0 to 15 to green only. For x = 24, y = 18, i =
                // 1 the base is 2 + 2 + 40 = 44, giving red 44, green 44 to 59 and blue 211.
                line[x] = qRgb(base, (base + int(seed >> 28)) & 0xff, 255 - base);
            }
        }
        const QString name = QStringLiteral("foto%1.jpg").arg(i);
        // The page refers to the picture by its bare name, so pictures and page must stay in the
        // same folder.
        photo.save(QDir(folder).filePath(name), "JPEG", 90);
        html += "<h2>Aufnahme " + QByteArray::number(i + 1) + "</h2><p>"
            + QByteArray("Die Aufnahme zeigt den Prüfkörper in der vorgeschriebenen Lage. ").repeated(8) + "</p>"
            + "<p><img width=\"600\" src=\"" + name.toUtf8() + "\"></p>"
            + "<table border=\"1\"><tr><th>Wert</th><th>Soll</th><th>Ist</th></tr>";
        for (int r = 0; r < 6; ++r)
            html += "<tr><td>Messpunkt " + QByteArray::number(r) + "</td><td>100</td><td>" + QByteArray::number(98 + r)
                + "</td></tr>";
        html += "</table>";
    }
    html += "</body></html>";
    const QString path = QDir(folder).filePath(QStringLiteral("bericht.html"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(html) < 0)
        return QString();
    return path;
}

// Both ways write to the same target, which is removed first, so neither finds the other's file.
// The time is set on failure too, but callers stop on false and do not record it.
bool TimedHtml(bool contained, const QString& html, const QString& target, double* seconds)
{
    QFile::remove(target);
    QElapsedTimer timer;
    timer.start();
    const ImagingResult result
        = contained ? DocumentConverter().ConvertHTMLToPDF(html, target) : InProcessHtmlToPdf(html, target);
    *seconds = timer.nsecsElapsed() / 1e9;
    if (!result)
        std::fprintf(stderr, "%s failed: %s\n", contained ? "contained" : "in-process", qPrintable(result.ErrorText()));
    return result.ok();
}

} // namespace

int main(int argc, char** argv)
{
    // Text layout and fonts need a QGuiApplication; a QCoreApplication would not do for the
    // in-process side.
    QGuiApplication app(argc, argv);
    // A value that is not a number parses as 0 and is raised to 1, so the medians always have at
    // least one time.
    int rounds = 5;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg.startsWith(QStringLiteral("--rounds=")))
            rounds = std::max(1, arg.mid(9).toInt());
    }
    // Tested before any work, so a missing LibreOffice ends the HTML part as well.
    if (DocumentConversionSettings::InstalledOfficeProgram().isEmpty()) {
        std::fprintf(stderr, "soffice not found\n");
        return 1;
    }

    QTemporaryDir dir;
    {
        const QString html = WriteHtmlReport(dir.filePath(QStringLiteral("html")));
        const QString target = dir.filePath(QStringLiteral("html.pdf"));
        double seconds = 0;
        // The warm-up: both sides run once and their times are dropped.
        if (html.isEmpty() || !TimedHtml(true, html, target, &seconds) || !TimedHtml(false, html, target, &seconds))
            return 1;
        std::vector<double> contained, inProcess;
        for (int i = 0; i < rounds; ++i) {
            const bool containedFirst = i % 2 == 0;
            for (int step = 0; step < 2; ++step) {
                // In round 0 containedFirst is true, so step 0 runs the contained side and step 1
                // the other. In round 1 it is false and the order turns round.
                const bool runContained = (step == 0) == containedFirst;
                if (!TimedHtml(runContained, html, target, &seconds))
                    return 1;
                (runContained ? contained : inProcess).push_back(seconds);
            }
            std::printf("round %d: contained %.3f s, in-process %.3f s\n", i + 1, contained.back(), inProcess.back());
        }
        std::printf("HTML with 6 pictures, %d rounds: contained median %.3f s, in-process median %.3f s, ratio %.3f "
                    "(target <= 1.5)\n",
                    rounds, Median(contained), Median(inProcess), Median(contained) / Median(inProcess));
        // Shows the HTML result before the slower DOCX part begins, even when the output goes to a
        // pipe.
        std::fflush(stdout);
    }
    const QString docx = dir.filePath(QStringLiteral("bench.docx"));
    {
        // The inner scope closes the file, so its content is completely written before another
        // process reads it.
        QFile file(docx);
        if (!file.open(QIODevice::WriteOnly) || file.write(DocxFixture::Document(20, 6)) < 0)
            return 1;
    }
    const QString work = dir.filePath(QStringLiteral("work"));
    const QString referenceProfile = dir.filePath(QStringLiteral("reference-profile"));
    QDir().mkpath(work);
    QDir().mkpath(referenceProfile);
    // The same macro settings for the reference, so both start alike.
    OfficeConverter::EnsureProfile(referenceProfile, dir.path());
    const QString target = dir.filePath(QStringLiteral("ours.pdf"));
    const QString outDir = dir.filePath(QStringLiteral("reference-out"));

    double seconds = 0;
    // The warm-up for this pair. It also creates what a first start leaves in the reference
    // profile, so that no timed round pays for it.
    if (!Ours(work, docx, target, &seconds) || !Reference(referenceProfile, docx, outDir, &seconds))
        return 1;

    std::vector<double> ours, reference;
    for (int i = 0; i < rounds; ++i) {
        // Alternate the order so that neither always runs second.
        const bool oursFirst = i % 2 == 0;
        for (int step = 0; step < 2; ++step) {
            const bool runOurs = (step == 0) == oursFirst;
            // Exactly one side runs in each step. A failure ends the program, so both lists keep
            // the same length and the medians rest on complete rounds.
            if (runOurs ? !Ours(work, docx, target, &seconds) : !Reference(referenceProfile, docx, outDir, &seconds))
                return 1;
            (runOurs ? ours : reference).push_back(seconds);
        }
        std::printf("round %d: ours %.3f s, soffice %.3f s\n", i + 1, ours.back(), reference.back());
    }
    const double oursMedian = Median(ours);
    const double referenceMedian = Median(reference);
    // The ratio is ours divided by soffice, so a value below 1 means ours was faster. The target
    // is only printed and does not affect the exit code.
    std::printf("20-page DOCX, %d rounds: ConvertDocx median %.3f s, soffice median %.3f s, ratio %.3f (target <= 1.1)\n",
        rounds, oursMedian, referenceMedian, oursMedian / referenceMedian);
    return 0;
}

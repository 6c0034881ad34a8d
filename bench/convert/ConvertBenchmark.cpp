// DOCX to PDF: DocumentConverter::ConvertDocxToPDF against a direct
// "soffice --headless --convert-to" with the same import and export options
// and a private profile of its own, on a generated 20-page document. Both are
// warmed once, then run interleaved; medians and their ratio are printed.
//
//   bench_convert [--rounds=N]      (default 5)

#include "DocxFixture.h"

#include "imaging/convert/DocumentConverter.h"
#include "imaging/convert/OfficeConverter.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

const QString ExportFilter =
    QStringLiteral("pdf:writer_pdf_Export:{\"SelectPdfVersion\":{\"type\":\"long\",\"value\":\"2\"}}");

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

bool Ours(const QString& work, const QString& docx, const QString& target, double* seconds)
{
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

bool Reference(const QString& profile, const QString& docx, const QString& outDir, double* seconds)
{
    QDir(outDir).removeRecursively();
    QDir().mkpath(outDir);
    QProcess process;
    process.setProgram(DocumentConversionSettings::InstalledOfficeProgram());
    process.setArguments({ QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(profile).toString(),
        QStringLiteral("--headless"), QStringLiteral("--norestore"), QStringLiteral("--nolockcheck"),
        QStringLiteral("--infilter=MS Word 2007 XML"), QStringLiteral("--convert-to"), ExportFilter,
        QStringLiteral("--outdir"), outDir, docx });
    process.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer timer;
    timer.start();
    process.start();
    const bool ok = process.waitForFinished(300 * 1000) && process.exitCode() == 0
        && QFile::exists(QDir(outDir).filePath(QStringLiteral("bench.pdf")));
    *seconds = timer.nsecsElapsed() / 1e9;
    if (!ok)
        std::fprintf(stderr, "reference failed: %s\n", process.readAll().constData());
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    int rounds = 5;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg.startsWith(QStringLiteral("--rounds=")))
            rounds = std::max(1, arg.mid(9).toInt());
    }
    if (DocumentConversionSettings::InstalledOfficeProgram().isEmpty()) {
        std::fprintf(stderr, "soffice not found\n");
        return 1;
    }

    QTemporaryDir dir;
    const QString docx = dir.filePath(QStringLiteral("bench.docx"));
    {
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
    if (!Ours(work, docx, target, &seconds) || !Reference(referenceProfile, docx, outDir, &seconds))
        return 1;

    std::vector<double> ours, reference;
    for (int i = 0; i < rounds; ++i) {
        // Alternate the order so that neither always runs second.
        const bool oursFirst = i % 2 == 0;
        for (int step = 0; step < 2; ++step) {
            const bool runOurs = (step == 0) == oursFirst;
            if (runOurs ? !Ours(work, docx, target, &seconds) : !Reference(referenceProfile, docx, outDir, &seconds))
                return 1;
            (runOurs ? ours : reference).push_back(seconds);
        }
        std::printf("round %d: ours %.3f s, soffice %.3f s\n", i + 1, ours.back(), reference.back());
    }
    const double oursMedian = Median(ours);
    const double referenceMedian = Median(reference);
    std::printf("20-page DOCX, %d rounds: ConvertDocx median %.3f s, soffice median %.3f s, ratio %.3f (target <= 1.15)\n",
        rounds, oursMedian, referenceMedian, oursMedian / referenceMedian);
    return 0;
}

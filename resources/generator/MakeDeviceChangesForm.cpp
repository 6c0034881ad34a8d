// Draws the device change form RES_PDF_DEVICE_CHANGES: an A4 page with German
// labels and a box per field (Qt), then the fillable fields on those boxes (qpdf).
// Run through make-device-changes-form; the result is committed in ../data.

#include <QBuffer>
#include <QFont>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Links a drawn box to the form field that main lays over it. The name becomes the PDF field name,
// so it must be unique within the form, and whoever fills the form by name depends on its exact
// spelling.
struct Field {
    std::string name;
    bool checkBox;
    QRectF box; // points, from the top left of the page
};

// Paints the fixed part of the page and returns one Field per box in drawing order, which main
// keeps as the order of the form fields. The variable y is the running position from the top: each
// helper draws at y and then moves it down, by 24 for a section, 26 for a text row and 20 for a
// check box.
std::vector<Field> Draw(QPainter& p)
{
    std::vector<Field> fields;
    QFont title(QStringLiteral("DejaVu Sans"));
    // Main sets the writer to 72 units per inch, so a pixel size here is a size in points.
    title.setPixelSize(16);
    title.setBold(true);
    QFont heading(QStringLiteral("DejaVu Sans"));
    heading.setPixelSize(11);
    heading.setBold(true);
    QFont label(QStringLiteral("DejaVu Sans"));
    label.setPixelSize(9);

    const double left = 56;
    // A4 is 595 points wide, which leaves 595 - 112 = 483 between the margins.
    const double width = 595 - 2 * left;
    p.setPen(Qt::black);
    p.setFont(title);
    p.drawText(QRectF(left, 50, width, 24), QStringLiteral("Meldung einer Geräteänderung"));
    p.setFont(label);
    p.drawText(QRectF(left, 76, width, 30), Qt::TextWordWrap,
               QStringLiteral("An- oder Abmeldung, Austausch oder Standortwechsel einer Röntgeneinrichtung. "
                              "Bitte vollständig ausfüllen, unterschreiben und an Ihre Zahnärztliche Stelle senden."));

    double y = 120;
    auto section = [&](const QString& text) {
        p.setFont(heading);
        p.drawText(QRectF(left, y, width, 16), text);
        p.drawLine(QPointF(left, y + 16), QPointF(left + width, y + 16));
        y += 24;
    };
    auto textField = [&](const QString& text, const std::string& name) {
        p.setFont(label);
        p.drawText(QRectF(left, y + 4, 150, 14), text);
        // The label takes the first 150 points, so the box runs from x = 206 to 539.
        const QRectF box(left + 150, y, width - 150, 18);
        p.drawRect(box);
        fields.push_back({ name, false, box });
        y += 26;
    };
    auto checkBox = [&](const QString& text, const std::string& name) {
        // The 12 by 12 size equals the /BBox in Stream; with another size a viewer would stretch
        // the cross to fit.
        const QRectF box(left + 4, y + 2, 12, 12);
        p.drawRect(box);
        p.setFont(label);
        p.drawText(QRectF(left + 24, y + 2, width - 24, 14), text);
        fields.push_back({ name, true, box });
        y += 20;
    };

    section(QStringLiteral("Praxis"));
    textField(QStringLiteral("Name der Praxis"), "Textfeld 1_20");
    textField(QStringLiteral("Straße und Hausnummer"), "Textfeld 1_21");
    textField(QStringLiteral("PLZ und Ort"), "Textfeld 1_22");
    y += 8;
    section(QStringLiteral("Röntgeneinrichtung"));
    textField(QStringLiteral("Gerätebezeichnung"), "Textfeld 1");
    textField(QStringLiteral("Hersteller"), "Textfeld 1_2");
    textField(QStringLiteral("Seriennummer"), "Textfeld 1_3");
    textField(QStringLiteral("Standort (Raum)"), "Textfeld 1_6");
    y += 8;
    section(QStringLiteral("Geräteart"));
    checkBox(QStringLiteral("Dentalröntgengerät (Tubus)"), "Markierfeld 1");
    checkBox(QStringLiteral("Panoramaschichtgerät"), "Markierfeld 1_2");
    checkBox(QStringLiteral("Fernröntgengerät"), "Markierfeld 1_3");
    checkBox(QStringLiteral("Digitale Volumentomographie (DVT)"), "Markierfeld 1_4");
    y += 8;
    section(QStringLiteral("Bildempfänger"));
    checkBox(QStringLiteral("Digitaler Bildempfänger"), "Markierfeld 1_5");
    checkBox(QStringLiteral("Sensor"), "Markierfeld 1_6");
    checkBox(QStringLiteral("Speicherfolie"), "Markierfeld 1_7");
    y += 8;
    section(QStringLiteral("Art der Änderung"));
    p.setFont(label);
    // These squares and the date line are plain text without a Field, so they can be filled in
    // only by hand on the printed page.
    p.drawText(QRectF(left, y, width, 60), Qt::TextWordWrap,
               QStringLiteral("☐ Neuanmeldung    ☐ Abmeldung    ☐ Austausch    ☐ Standortwechsel\n\n"
                              "Datum der Änderung: ____________________"));
    y += 70;
    textField(QStringLiteral("Ort, Datum"), "Textfeld 1_18");
    // With the present rows the signature line lies at y = 730 of about 842, so little room is
    // left for further rows.
    p.drawLine(QPointF(left + 150, y + 40), QPointF(left + width, y + 40));
    p.drawText(QRectF(left + 150, y + 42, width - 150, 14), QStringLiteral("Unterschrift"));
    return fields;
}

// Makes an appearance picture for a check box. The stream belongs to the given pdf and can be used
// only in that document.
QPDFObjectHandle Stream(QPDF& pdf, const std::string& content)
{
    QPDFObjectHandle stream = QPDFObjectHandle::newStream(&pdf, content);
    stream.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    stream.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
    stream.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 12 12]"));
    return stream;
}

} // namespace

int main(int argc, char** argv)
{
    // Must be set before the application object is built, because Qt picks its platform plugin
    // there; offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Checked after the application object exists, because Qt removes its own options from argc
    // and argv.
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.pdf\n", argv[0]);
        return 2;
    }
    QByteArray bytes;
    std::vector<Field> fields;
    {
        // The enclosing braces matter: leaving them ends the painter first, then the writer and
        // the buffer, so the PDF in bytes is complete before qpdf reads it.
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setResolution(72);
        writer.setCreator(QStringLiteral("Tervan"));
        writer.setTitle(QStringLiteral("Vorlage Geräte-Änderung"));
        // Without margins the painter's origin is the corner of the page; a margin would shift the
        // drawn boxes away from the fields placed on them.
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
        QPainter painter(&writer);
        fields = Draw(painter);
    }

    QPDF pdf;
    // qpdf reads from this memory without copying it, so bytes must stay unchanged and alive until
    // the output is written.
    pdf.processMemoryFile("form", bytes.constData(), size_t(bytes.size()));
    QPDFPageDocumentHelper pages(pdf);
    QPDFPageObjectHelper page = pages.getAllPages().at(0);
    QPDFObjectHandle pageObject = page.getObjectHandle();
    // The media box is left, bottom, right, top; with the bottom at 0 the last number is the page
    // height.
    const double pageHeight = pageObject.getKey("/MediaBox").getArrayItem(3).getNumericValue();

    QPDFObjectHandle annots = QPDFObjectHandle::newArray();
    QPDFObjectHandle fieldList = QPDFObjectHandle::newArray();
    for (const Field& f : fields) {
        // One dictionary serves as both form field and widget annotation, which PDF allows when a
        // field has a single widget.
        QPDFObjectHandle d = QPDFObjectHandle::newDictionary();
        d.replaceKey("/Type", QPDFObjectHandle::newName("/Annot"));
        d.replaceKey("/Subtype", QPDFObjectHandle::newName("/Widget"));
        d.replaceKey("/T", QPDFObjectHandle::newUnicodeString(f.name));
        // Annotation flag 4 is Print; without it the field would show on screen but be missing on
        // paper.
        d.replaceKey("/F", QPDFObjectHandle::newInteger(4));
        const double x1 = f.box.left(), x2 = f.box.right();
        // PDF counts y from the bottom of the page. On a page 842 high, the first text box from
        // 144 to 162 becomes 680 to 698.
        const double y1 = pageHeight - f.box.bottom(), y2 = pageHeight - f.box.top();
        d.replaceKey("/Rect", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle> {
                                  QPDFObjectHandle::newReal(x1, 2), QPDFObjectHandle::newReal(y1, 2),
                                  QPDFObjectHandle::newReal(x2, 2), QPDFObjectHandle::newReal(y2, 2) }));
        d.replaceKey("/P", pageObject);
        if (f.checkBox) {
            d.replaceKey("/FT", QPDFObjectHandle::newName("/Btn"));
            // The value and the shown state have to agree. To tick the box, both must be set to
            // /Yes, the name of the other picture under /N.
            d.replaceKey("/V", QPDFObjectHandle::newName("/Off"));
            d.replaceKey("/AS", QPDFObjectHandle::newName("/Off"));
            QPDFObjectHandle normal = QPDFObjectHandle::newDictionary();
            normal.replaceKey("/Yes", Stream(pdf, "q 0 G 1.5 w 2.5 2.5 m 9.5 9.5 l S 2.5 9.5 m 9.5 2.5 l S Q\n"));
            normal.replaceKey("/Off", Stream(pdf, "\n"));
            QPDFObjectHandle ap = QPDFObjectHandle::newDictionary();
            ap.replaceKey("/N", normal);
            d.replaceKey("/AP", ap);
            d.replaceKey("/MK", QPDFObjectHandle::parse("<< /CA (8) >>"));
        } else {
            d.replaceKey("/FT", QPDFObjectHandle::newName("/Tx"));
            d.replaceKey("/DA", QPDFObjectHandle::newString("/Helv 10 Tf 0 g"));
            d.replaceKey("/V", QPDFObjectHandle::newString(""));
        }
        // The page and the form must refer to the same object; two copies would let the stored
        // value and the displayed one drift apart.
        QPDFObjectHandle indirect = pdf.makeIndirectObject(d);
        annots.appendItem(indirect);
        fieldList.appendItem(indirect);
    }
    pageObject.replaceKey("/Annots", annots);

    QPDFObjectHandle acroForm = QPDFObjectHandle::newDictionary();
    acroForm.replaceKey("/Fields", fieldList);
    acroForm.replaceKey("/DA", QPDFObjectHandle::newString("/Helv 10 Tf 0 g"));
    // The name /Helv in the /DA strings is looked up here, so both places must use the same name.
    acroForm.replaceKey("/DR", QPDFObjectHandle::parse(
                                   "<< /Font << /Helv << /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
                                   "/Encoding /WinAnsiEncoding >> /ZaDb << /Type /Font /Subtype /Type1 /BaseFont /ZapfDingbats >> >> >>"));
    // The text fields carry no picture of their own, so the viewer is asked to draw their
    // contents.
    acroForm.replaceKey("/NeedAppearances", QPDFObjectHandle::newBool(true));
    pdf.getRoot().replaceKey("/AcroForm", pdf.makeIndirectObject(acroForm));

    QPDFWriter writer(pdf, argv[1]);
    writer.setStaticID(true); // the same drawing gives the same bytes
    writer.write();
    return 0;
}

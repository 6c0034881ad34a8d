#pragma once

#include <QDialog>
#include <QLocale>
#include <QPointer>
#include <QString>

#include <array>
#include <functional>

class PaintBox;
class QLineEdit;
class QPainter;

// The dose converter of the volume page: four tiles show the entered
// dose-area product read as µGy, cGy, dGy and Gy, each converted to mGy.
// A click on a tile writes that value into the target edit and hides the
// window; the page creates it once and shows it again and again.
class TfmDosisCalc : public QDialog {
    Q_OBJECT
public:
    enum Tile { Micro = 0, Zenti = 1, Dezi = 2, Gray = 3 };

    explicit TfmDosisCalc(QWidget* owner);

    void SetValue(double value);
    double Value() const { return m_value; }
    void SetTargetEdit(QLineEdit* edit) { m_target = edit; }
    QLineEdit* TargetEdit() const { return m_target; }
    // Tiles format in the system's locale; tests pass another.
    void SetLocale(const QLocale& locale);

    // Runs after a tile wrote the target edit (the page's change handling).
    std::function<void()> OnValueWritten;

    // Places the window centred over the owner's window and shows it. Escape
    // or a click outside (the window loses activation) hides it again and
    // leaves the target edit as it was.
    void Popup();

    static QString TileTitle(int tile);
    // The entered value converted to mGy for a tile.
    static double Convert(double entered, int tile);
    // Rounded to 2 decimals, halves away from zero; 'g' with 15 digits and no
    // group separator, so the page reads the text back as the same number.
    // Empty for a value that is not finite.
    static QString ValueText(double converted, const QLocale& locale);
    QString TileText(int tile) const;

    // Writes the tile's value into the target edit and hides the window.
    void pbMicroClick(int tile);

    PaintBox* pbMicro = nullptr;
    PaintBox* pbZenti = nullptr;
    PaintBox* pbDezi = nullptr;
    PaintBox* pbGray = nullptr;

protected:
    bool event(QEvent* event) override;

private:
    void PaintTile(QPainter& painter, int tile);

    std::array<PaintBox*, 4> m_tiles {};
    double m_value = 0;
    QPointer<QLineEdit> m_target;
    QLocale m_locale;
};

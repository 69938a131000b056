#pragma once

#include "theme/ColorScheme.h"

#include <QIcon>
#include <QWidget>

// The sidebar's logo: the "HeaderLogo" artwork 26 × 26 in a 40 × 40 circle of the window
// colour, with a faint shadow and a hairline outline. No text; its accessible name is
// "Narvelo".
class SidebarLogo : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kSide = 40;
    static constexpr int kArtwork = 26;
    static inline const QString kArtworkPath = QStringLiteral(":/narvelo/HeaderLogo.svg");

    explicit SidebarLogo(QWidget *parent = nullptr);

    void setScheme(ColorScheme scheme);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ColorScheme m_scheme = ColorScheme::light;
    QIcon m_artwork;
};

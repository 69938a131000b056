#pragma once

#include <QString>

#include <optional>

// A wish: one checkbox line marked as a wish.
//   "- [ ] " or "- [x] " (lower-case x only), the title, " <!-- wish -->".
// A title keeps its leading and trailing spaces.
struct WishModel
{
    QString title;
    bool achieved = false;

    bool operator==(const WishModel &) const = default;

    static constexpr QLatin1String kOpenBox{"- [ ] "};
    static constexpr QLatin1String kDoneBox{"- [x] "};
    static constexpr QLatin1String kSuffix{" <!-- wish -->"};

    static std::optional<WishModel> parse(QStringView line);
    QString markdown() const;
};

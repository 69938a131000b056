#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// Fractional order keys: strings that sort the note's sections, so a section can be put
// between two others without renumbering anything. Digits are the 62 characters
// "0-9A-Za-z", in ASCII order, so keys compare as plain strings and digit order is string
// order. The head record always has the key "0"; section keys are greater. Keys are opaque
// to peers: any string that sorts right is a valid key.
namespace OrderKey {

using Suffix = std::function<QString()>;

inline constexpr QLatin1String kAlphabet{"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"};

// The digit value of an alphabet character (0 to 61); -1 for any other character.
int digitOf(QChar c);

// `length` characters drawn uniformly from the alphabet with the secure random source.
QString randomSuffix(int length);

// The suffix every generated key ends with: two random characters, the last never "0".
// A key that ends in "0" could have a neighbour equal to it minus that "0", and no key
// fits between those two.
QString defaultSuffix();

// A key that sorts strictly after `a` and strictly before `b` (an absent bound is open):
// the digits up to the first position where the bounds leave room, the middle digit
// there, then `suffix()`. The search is not capped, so keys keep sorting right however
// often one spot is split (every new note goes to the top). The key never ends in "0",
// whatever the bounds. When no such key lies strictly between the bounds (b not after a,
// or b is a followed by zeros only) the result sorts just after `a`, and the caller gives
// the right neighbour a new key.
QString midpoint(const std::optional<QString> &a, const std::optional<QString> &b,
                 const Suffix &suffix = defaultSuffix);

// `count` increasing keys strictly between `a` and `b`, for a run of new sections. One
// key is midpoint(a, b). More share the digits of that midpoint and continue with evenly
// spaced counters of a fixed width, so their length grows with the logarithm of the run,
// where chaining midpoints one after another would add a digit every few keys (a first
// sync of a journal with ten thousand notes would make keys thousands of characters long).
QStringList spread(const std::optional<QString> &a, const std::optional<QString> &b, qsizetype count,
                   const Suffix &suffix = defaultSuffix);

} // namespace OrderKey

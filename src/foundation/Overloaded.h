#pragma once

// One visitor from several lambdas, for std::visit over a variant:
//   std::visit(Overloaded{[](const A &) {...}, [](const B &) {...}}, value);
// The deduction guide is spelled out: not every compiler deduces an aggregate's template
// arguments from its initialisers on its own.
template <class... Ts>
struct Overloaded : Ts...
{
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

#pragma once

#include "config/AppRow.h"

#include <QString>

#include <cstddef>
#include <iterator>

// The applications, one row each, in the order the versions file, the wizard's boxes and the
// package queues follow; or a view of the rows that a filter keeps, in the same order. A view
// is built at compile time, so one may stand as a constant beside the code that reads it.
class CAppTable
{
public:
    using Filter = bool (*)(const AppRow &);

    class const_iterator
    {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = AppRow;
        using difference_type = std::ptrdiff_t;
        using pointer = const AppRow *;
        using reference = const AppRow &;

        const_iterator(const AppRow *row, Filter keep);
        reference operator*() const { return *row; }
        pointer operator->() const { return row; }
        const_iterator &operator++();
        const_iterator operator++(int);
        bool operator==(const const_iterator &other) const { return row == other.row; }
        bool operator!=(const const_iterator &other) const { return row != other.row; }

    private:
        void Skip();

        const AppRow *row;
        Filter keep;
    };

    constexpr explicit CAppTable(Filter keep = nullptr)
        : keep(keep)
    {
    }

    const_iterator begin() const;
    const_iterator end() const;
    int size() const;
    // The i-th row of the view.
    const AppRow &operator[](int i) const;

    // The row of an AppKey, compared exactly; null for any other word.
    static const AppRow *Find(const QString &key);

private:
    Filter keep;
};

// Every application, RigKit last.
extern const CAppTable AppTable;
// The applications with an AppKey: all but RigKit.
extern const CAppTable KeyedApps;

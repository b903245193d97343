#pragma once

#include "foundation/uVirtualTreeHelper.h"

#include <QList>
#include <QStringList>
#include <memory>

// A grid with its adapter, as a report form has them, and a way to fill it with rows of texts.
struct GridFixture
{
    explicit GridFixture(bool sortable = true)
    {
        tree = std::make_unique<VirtualStringTree>();
        tree->resize(640, 400);
        adapter = std::make_unique<TVirtualTreeAdapter>(tree.get(), sortable);
    }
    void fill(const QList<QStringList> &rows)
    {
        adapter->BeginUpdate();
        adapter->Clear();
        adapter->AddRows(int(rows.size()));
        for (int r = 0; r < rows.size(); ++r)
            for (int c = 0; c < rows[r].size(); ++c)
                adapter->SetCell(c, r, rows[r][c]);
        adapter->EndUpdate();
    }
    std::unique_ptr<VirtualStringTree> tree;
    std::unique_ptr<TVirtualTreeAdapter> adapter;
};

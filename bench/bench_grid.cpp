// Times the working-set operations the wizard runs on a product list of store size:
// filling a MemTable shown in a (hidden) grid, walking it, filtering (also through the grid's
// quick filter window), selecting all, and painting the grid page by page. Prints milliseconds
// per operation: min, median and max over five rounds, each on a fresh table and grid.
#include "bench/Repeat.h"
#include "controls/uZODBGrid.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QScrollBar>
#include <cstdio>
#include <utility>
#include <vector>

namespace
{

void fill(MemTable &t, int rows)
{
    for (int i = 0; i < rows; ++i) {
        t.append();
        t.fieldByName("SID").setAsInteger(i + 1);
        t.fieldByName("DESCRIPTION").setAsString(QStringLiteral("Product number %1").arg(i));
        t.fieldByName("SUPPLIER").setAsString(QStringLiteral("Supplier %1").arg(i % 600));
        t.fieldByName("SELL_PRICE").setAsFloat(i * 0.05);
        t.fieldByName("DEACTIVATE").setAsString(i % 3 ? "0" : "1");
        t.post();
    }
}

// Milliseconds per operation, in the order the operations first ran.
std::vector<std::pair<const char *, std::vector<double>>> g_times;

template <typename Fn> void timed(const char *what, Fn &&fn)
{
    QElapsedTimer clock;
    clock.start();
    fn();
    const double ms = clock.nsecsElapsed() / 1e6;
    for (auto &entry : g_times)
        if (entry.first == what) {
            entry.second.push_back(ms);
            return;
        }
    g_times.push_back({what, {ms}});
}

// One round on a fresh table and grid; returns the records passing the filter.
int round(int rows)
{
    MemTable t;
    t.addFieldDef("SID", FieldType::Integer);
    t.addFieldDef("DESCRIPTION", FieldType::String, 30);
    t.addFieldDef("SUPPLIER", FieldType::String, 30);
    t.addFieldDef("SELL_PRICE", FieldType::Float);
    t.addFieldDef("DEACTIVATE", FieldType::String, 1);
    t.createDataSet();
    TZODBGrid grid;
    grid.setDataSet(&t);
    grid.addColumn("DEACTIVATE", "Deactivate", 66);
    grid.addColumn("DESCRIPTION", "Product", 40);
    grid.addColumn("SUPPLIER", "Supplier", 120);
    grid.addColumn("SELL_PRICE", "Sell Price", 80);
    grid.resize(474, 600);

    timed("append+post, grid following", [&] { fill(t, rows); });
    grid.show();
    timed("walk first..eof reading 3 fields", [&] {
        double sum = 0;
        for (t.first(); !t.eof(); t.next())
            sum += t.fieldByName("SELL_PRICE").asFloat() + t.fieldByName("SID").asInteger() +
                   t.fieldByName("DESCRIPTION").asString().size();
        if (sum < 0)
            std::puts("");
    });
    timed("edit+post every row, controls disabled", [&] {
        t.disableControls();
        for (t.first(); !t.eof(); t.next()) {
            t.edit();
            t.fieldByName("DEACTIVATE").setAsInteger(1 - t.fieldByName("DEACTIVATE").asInteger());
            t.post();
        }
        t.enableControls();
    });
    timed("edit+post every row, grid following", [&] {
        for (t.first(); !t.eof(); t.next()) {
            t.edit();
            t.fieldByName("DEACTIVATE").setAsInteger(1 - t.fieldByName("DEACTIVATE").asInteger());
            t.post();
        }
    });
    timed("select all rows (Ctrl+A)", [&] { grid.SelectAllRows(); });
    timed("filter on (substring test per record)", [&] {
        t.setOnFilterRecord(
            [](MemTable &r) { return r.fieldByName("DESCRIPTION").asString().contains("99"); });
        t.setFiltered(true);
    });
    const int passing = t.recordCount();
    timed("filter off", [&] { t.setFiltered(false); });
    TfmGridFilter *quick = grid.ShowFilterForm();
    timed("quick filter (F3) typed, 4 columns", [&] { quick->ebFilter->setText(QStringLiteral("r 99")); });
    timed("quick filter (F3) closed", [&] { quick->close(); });
    timed("paint 50 pages, scrolling", [&] {
        QScrollBar *bar = grid.verticalScrollBar();
        for (int page = 0; page < 50; ++page) {
            bar->setValue(page * bar->pageStep());
            if (grid.grab().isNull())
                std::puts("");
        }
    });
    timed("locate last SID", [&] { t.locate("SID", rows); });
    timed("delete every other row while walking", [&] {
        t.disableControls();
        bool drop = false;
        for (t.first(); !t.eof();) {
            if ((drop = !drop))
                t.deleteRecord();
            else
                t.next();
        }
        t.enableControls();
    });
    return passing;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 20000;

    int passing = 0;
    for (int r = 0; r < benchrepeat::DefaultRepeats; ++r)
        passing = round(rows);
    std::printf("%d rows, %d passing the filter; ms per operation over %d rounds:\n", rows, passing,
                benchrepeat::DefaultRepeats);
    for (const auto &[what, ms] : g_times)
        benchrepeat::print(what, benchrepeat::spread(ms), "ms");
    return 0;
}

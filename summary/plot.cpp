// The pictures, as gnuplot scripts with their data inline, and gnuplot run
// on them.
#include "plot.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "outputs.h"
#include "proc/output.h"
#include "proc/process.h"
#include "writers.h"

namespace summary {

namespace {

// The program that draws, by the name PATH finds it under.
constexpr char kPlotter[] = "gnuplot";

// The tail alone is not enough: a file called just ".svg" does not match, since 4 > 4 is false.
// The size test comes first so that the subtraction cannot wrap.
bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() > tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A gnuplot string: single-quoted, where nothing is special but the quote,
// written twice. A file's name comes from the command line; nothing in it
// may end the string or the line.
std::string quoted(const std::string& s) {
    std::string q = "'";
    for (const char c : s) {
        if (c == '\n' || c == '\r') continue;  // refused by the options already
        q += c == '\'' ? std::string("''") : std::string(1, c);
    }
    return q + "'";
}

// A title as a gnuplot string that fits `width` pixels: broken into lines
// at its spaces (and inside a word longer than a line), as gnuplot, which
// centres a title and cuts what passes the picture's edge, does not.
// DejaVu Sans at 10 points is at most 7 pixels a character on average.
std::string fitted(const std::string& text, int width) {
    constexpr int kCharWidth = 7, kMargin = 16, kFewestChars = 6;
    const size_t most = static_cast<size_t>(std::max(kFewestChars, (width - kMargin) / kCharWidth));
    std::vector<std::string> lines(1);
    size_t from = 0;
    while (from < text.size()) {
        size_t to = text.find(' ', from);
        if (to == std::string::npos) to = text.size();
        std::string word = text.substr(from, to - from);
        from = to + 1;
        for (;;) {
            std::string& line = lines.back();
            const size_t room = line.empty() ? most : most - std::min(most, line.size() + 1);
            if (word.size() <= room) {
                line += (line.empty() ? "" : " ") + word;
                break;
            }
            if (!line.empty()) {
                lines.emplace_back();
                continue;
            }
            line = word.substr(0, most);  // a word longer than a line
            word.erase(0, most);
            lines.emplace_back();
        }
    }
    if (lines.back().empty() && lines.size() > 1) lines.pop_back();
    // A double-quoted gnuplot string: its backslashes and quotes escaped,
    // its lines joined by \n.
    std::string q = "\"";
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) q += "\\n";
        for (const char c : lines[i]) {
            if (c == '\n' || c == '\r') continue;  // refused by the options already
            if (c == '\\' || c == '"') q += '\\';
            q += c;
        }
    }
    return q + "\"";
}

// A given height is for the whole picture, not for a row. By default one row gets 600 (300 is
// under the least height) and three rows get 900.
int rowsHeight(const PlotOptions& o, size_t rows) {
    if (o.height > 0) return o.height;
    return std::max(kPlotLeastHeight, static_cast<int>(rows) * kPlotRowHeight);
}

// The terminal, the output and the settings every panel shares.
std::string head(const PlotOptions& o, size_t rows, const std::string& title) {
    const int w = o.width > 0 ? o.width : kPlotWidth, h = rowsHeight(o, rows);
    const std::string size = std::to_string(w) + "," + std::to_string(h);
    std::string s =
        endsWith(o.file, ".svg")
            ? "set terminal svg size " + size + " font 'DejaVu Sans,10' background 'white'\n"
            : "set terminal pngcairo size " + size + " font 'DejaVu Sans,10'\n";
    s += "set termoption noenhanced\n";
    s += "set output " + quoted(o.output.empty() ? o.file : o.output) + "\n";
    s += "set grid\nset key top right\nset datafile missing 'NaN'\n";
    s += "set multiplot layout " + std::to_string(rows) + ",2 title " + fitted(title, w) + "\n";
    return s;
}

// A datablock of "x y" rows.
std::string block(const std::string& name, const std::vector<std::pair<double, double>>& rows) {
    std::string s = "$" + name + " << EOD\n";
    // A number in %.9g takes at most 16 characters (-1.23456789e-308), so two of them with the
    // space, the newline and the final zero need 35 bytes.
    char line[64];
    for (const auto& [x, y] : rows) {
        std::snprintf(line, sizeof line, "%.9g %.9g\n", x, y);
        s += line;
    }
    return s + "EOD\n";
}

// Whether gnuplot wrote the picture to its end: gnuplot does not check its
// own writes, and a full disk leaves it a picture cut short that it calls
// drawn. An SVG ends with its closing tag, a PNG with its IEND chunk.
bool whole(const std::string& file, bool svg) {
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (f == nullptr) return false;
    char tail[64] = {};
    size_t n = 0;
    if (std::fseek(f, -static_cast<long>(sizeof tail), SEEK_END) != 0) std::rewind(f);
    n = std::fread(tail, 1, sizeof tail, f);
    std::fclose(f);
    std::string end(tail, n);
    if (svg) {
        while (!end.empty() && std::isspace(static_cast<unsigned char>(end.back()))) end.pop_back();
        return endsWith(end, "</svg>");
    }
    static const std::string iend("\0\0\0\0IEND\xAE\x42\x60\x82", 12);
    return endsWith(end, iend);
}

// How a line of `points` points is drawn: each point shown too while
// there are few, so that one frame is seen at all.
std::string style(size_t points) { return points <= 50 ? "linespoints pt 7 ps 0.5" : "lines"; }

// A panel with nothing to draw, which says so.
std::string empty(const std::string& title, const char* xlabel, const char* ylabel) {
    // The plot of NaN draws nothing but still uses up its cell of the layout. The label has to be
    // unset afterwards, or it would show on the panels that follow. Both axis labels go in without
    // escaping, so they must not contain a quote.
    return "set title " + quoted(title) + "\nset xlabel '" + xlabel + "'\nset ylabel '" + ylabel +
           "'\nset label 1 'no frames' at graph 0.5,0.5 center\n"
           "plot [0:1][0:1] NaN notitle\nunset label 1\n";
}

// The distribution panel: the fraction of frames at or below each time.
std::string distribution(const std::string& title, int width,
                         const std::vector<std::string>& blocks,
                         const std::vector<std::string>& labels,
                         const std::vector<size_t>& points) {
    std::string s = "set title " + fitted(title, width) + "\n";
    s += "set xlabel 'frame time (ms)'\nset ylabel 'fraction at or below'\n";
    s += "set key bottom right\nset yrange [0:1]\nplot ";
    for (size_t i = 0; i < blocks.size(); ++i)
        s += std::string(i ? ", " : "") + "$" + blocks[i] + " using 2:(1) smooth cnormal with " +
             style(points[i]) + " lw 2 title " + quoted(labels[i]);
    return s + "\nset yrange [*:*]\nset key top right\n";
}

// How gnuplot ended, in words.
std::string endOf(int status, bool drew) {
    if (WIFSIGNALED(status))
        return std::string("ended by signal ") + std::to_string(WTERMSIG(status)) + ", " +
               strsignal(WTERMSIG(status));
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        return "exit status " + std::to_string(WEXITSTATUS(status));
    return drew ? "ended" : "it ended with the picture cut short, or none";
}

// The last of what gnuplot wrote on its standard error, in one line: the
// line that names the fault, without the script's echo above it.
std::string lastWords(const std::string& said) {
    std::string last;
    for (const std::string& line : proc::lines(said)) {
        const size_t b = line.find_first_not_of(" \t\r\n^");
        if (b != std::string::npos) {
            const size_t e = line.find_last_not_of(" \t\r\n");
            last = line.substr(b, e - b + 1);
        }
    }
    constexpr size_t kLongest = 300;
    return last.size() > kLongest ? last.substr(0, kLongest) + "..." : last;
}

}  // namespace

bool plotFormatKnown(const std::string& file) {
    return endsWith(file, ".svg") || endsWith(file, ".png");
}

bool plotterFound() { return !proc::onPath(kPlotter).empty(); }

std::vector<PlotSeries> plotSeries(const std::vector<Parsed>& read, size_t skip) {
    std::vector<PlotSeries> out;
    for (const Parsed& run : read)
        for (const Named& n : seriesOf(run)) {
            auto at = std::find_if(out.begin(), out.end(),
                                   [&](const PlotSeries& p) { return p.name == n.name; });
            // Inserting may move the vector's storage, so the iterator is taken afresh from
            // insert. Series stand in the order they are first met.
            if (at == out.end()) at = out.insert(out.end(), PlotSeries{n.name, {}, {}});
            for (size_t i = 0; i < n.values.size(); ++i) {
                at->times.push_back(n.values[i]);
                // The count starts again for each run: with a skip of 2 and two runs of 5 frames,
                // frames 1, 2, 6 and 7 of the joined series are marked.
                at->skipped.push_back(i < skip);
            }
        }
    return out;
}

std::string summaryScript(const std::vector<PlotSeries>& series, const PlotOptions& o) {
    // One figure of two panels, whatever the series: every series overlaid
    // on one axis, so that a rank's whole call and its swap, and the ranks,
    // are seen against each other. A series of a frame or two is a mark.
    std::string s = head(o, 1, "Frame times");
    std::string blocks, dist, frames;
    double least = 0, most = 0;
    for (size_t k = 0; k < series.size(); ++k) {
        const PlotSeries& p = series[k];
        std::vector<std::pair<double, double>> kept, skipped;
        for (size_t i = 0; i < p.times.size(); ++i) {
            (p.skipped[i] ? skipped : kept).emplace_back(i + 1, toMs(p.times[i]));
            const double v = toMs(p.times[i]);
            if (v > 0 && (least == 0 || v < least)) least = v;
            most = std::max(most, v);
        }
        const std::string name = "k" + std::to_string(k), warm = "w" + std::to_string(k);
        if (!kept.empty()) blocks += block(name, kept);
        if (!skipped.empty()) blocks += block(warm, skipped);
        const std::string title = quoted(p.name);
        if (kept.size() > 2)
            dist += std::string(dist.empty() ? "" : ", ") + "$" + name +
                    " using 2:(1) smooth cnormal with " + style(kept.size()) + " lw 2 title " +
                    title;
        if (!kept.empty())
            frames += std::string(frames.empty() ? "" : ", ") + "$" + name + " using 1:2 with " +
                      (kept.size() > 2 ? style(kept.size()) : "points pt 7 ps 1.2") + " title " +
                      title;
        if (!skipped.empty())
            frames += std::string(frames.empty() ? "" : ", ") + "$" + warm +
                      " using 1:2 with points pt 6 ps 1 lc rgb 'red' title " +
                      quoted(p.name + ": skipped warm-up (" + std::to_string(skipped.size()) + ")");
    }
    s += blocks;
    // Times that span more than a factor of 20 (a swap alone beside a whole
    // call) are drawn on a log scale, where both can be read.
    const bool logScale = least > 0 && most / least > 20;
    if (dist.empty()) {
        s += empty("distribution", "frame time (ms)", "fraction at or below");
    } else {
        s += "set title 'distribution'\nset xlabel 'frame time (ms)'\n";
        s += "set ylabel 'fraction at or below'\nset key bottom right\nset yrange [0:1]\n";
        if (logScale) s += "set logscale x\n";
        s += "plot " + dist + "\nunset logscale x\nset yrange [*:*]\nset key top right\n";
    }
    if (frames.empty()) {
        s += empty("frame by frame", "frame", "frame time (ms)");
    } else {
        // Off the axes: a slow first frame is not hidden on the y axis.
        s += "set title 'frame by frame'\nset xlabel 'frame'\nset ylabel 'frame time (ms)'\n";
        s += "set autoscale xfix\nset offsets graph 0.02, graph 0.02, graph 0.05, graph 0.05\n";
        if (logScale) s += "set logscale y\n";
        s += "plot " + frames + "\nunset logscale y\nset offsets\nset autoscale x\n";
    }
    return s + "unset multiplot\nunset output\n";
}

std::string comparisonScript(const std::vector<SeriesComparison>& c, const PlotOptions& o) {
    const std::string aName = c.empty() ? "A" : c.front().aName;
    const std::string bName = c.empty() ? "B" : c.front().bName;
    std::string s = head(o, c.size(), aName + " against " + bName);
    // Two panels a row; a panel's title is centred over its graph, to the
    // right of the axis's numbers and label, and has no more room about
    // that centre than the panel less them.
    constexpr int kAxisMargin = 70;
    const int panel = (o.width > 0 ? o.width : kPlotWidth) / 2 - kAxisMargin;
    for (size_t k = 0; k < c.size(); ++k) {
        const SeriesComparison& sc = c[k];
        std::vector<std::pair<double, double>> a, b, am, bm;
        for (const auto& run : sc.aRuns)
            for (const double t : run) a.emplace_back(a.size() + 1, toMs(t));
        for (const auto& run : sc.bRuns)
            for (const double t : run) b.emplace_back(b.size() + 1, toMs(t));
        for (size_t i = 0; i < sc.a.size(); ++i) am.emplace_back(i + 1, toMs(sc.a[i]));
        for (size_t i = 0; i < sc.b.size(); ++i) bm.emplace_back(i + 1, toMs(sc.b[i]));
        const std::string n = std::to_string(k);
        s += block("a" + n, a) + block("b" + n, b) + block("am" + n, am) + block("bm" + n, bm);
        std::string verdict = sc.bName + "/" + sc.aName + " " + shown(sc.c.ratio, 3, "-") + ", ";
        verdict += sc.c.judged ? levelText(sc.confidence) + "% interval " + fixed(sc.c.low, 3) +
                                     "-" + fixed(sc.c.high, 3) + ": " + sentence(sc)
                               : verdictText(sc);
        s += distribution(sc.name + ": " + verdict, panel, {"a" + n, "b" + n}, {sc.aName, sc.bName},
                          {a.size(), b.size()});
        s += "set title " + fitted(sc.name + ": run medians", panel) + "\n";
        s += "set xlabel 'run'\nset ylabel 'run median (ms)'\n";
        s += "plot $am" + n + " using 1:2 with points pt 7 title " + quoted(sc.aName) + ", $bm" +
             n + " using 1:2 with points pt 5 title " + quoted(sc.bName) + "\n";
    }
    return s + "unset multiplot\nunset output\n";
}

bool draw(const std::string& script, const PlotOptions& o, std::string* why) {
    // The script from a file of no name, gnuplot's standard input.
    std::FILE* in = std::tmpfile();
    if (in == nullptr || !proc::writeAll(fileno(in), script.data(), script.size()) ||
        lseek(fileno(in), 0, SEEK_SET) != 0) {
        *why = std::string("a file for gnuplot's script: ") + std::strerror(errno);
        if (in != nullptr) std::fclose(in);
        return false;
    }
    // gnuplot ends with this process, however it ends (SIGKILL too): its
    // death signal. The unnamed file the picture goes to, it keeps under
    // its own number.
    proc::Spawn how;
    how.searchPath = true;
    how.parentDeathSignal = SIGTERM;
    how.input = fileno(in);
    how.keep = o.outputFd;
    proc::reportFailures(false);  // said here, as the summary's own
    proc::Process gnuplot;
    const bool started = gnuplot.start({kPlotter}, how);
    std::fclose(in);
    if (!started) {
        *why = gnuplot.execErrno() != 0
                   ? std::string("cannot run gnuplot: ") + std::strerror(gnuplot.execErrno())
                   : gnuplot.why();
        return false;
    }
    drawingBy(gnuplot.pid());
    while (!gnuplot.wait(60)) {
    }
    drawingBy(0);
    // What it said is read only should it not draw: its notes (an empty
    // range widened, say) are not the summary's to pass on, its reason for
    // failing is.
    const std::string& written =
        !o.readBack.empty() ? o.readBack : o.output.empty() ? o.file : o.output;
    const bool drew = whole(written, endsWith(o.file, ".svg"));
    const int st = gnuplot.status();
    if (WIFEXITED(st) && WEXITSTATUS(st) == 0 && drew) return true;
    *why = "gnuplot did not draw " + o.file + " (" + endOf(st, drew) + ")";
    if (const std::string message = lastWords(gnuplot.err()); !message.empty())
        *why += ": " + message;
    return false;
}

}  // namespace summary

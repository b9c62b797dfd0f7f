/*
 * Fixtures for the export tests: they build pyramidal TIFFs with the vips command-line tool, wrap
 * a tile loader so that its reads are logged and chosen tiles fail, and open a slide into a layer
 * chain over that wrapper. They also read regions, raw pixels, header fields, folder listings and
 * first-directory TIFF tags back through external tools so that tests can compare results. Shell
 * steps are chained with && so that the first failing step ends the command, and paths go through
 * shell quoting. CountingLoader's log, broken list and callback share one mutex. SlideChain holds
 * the loader and the chain root until dispose shuts the chain down.
 */
#include "support/ExportFixtures.h"

#include "formats/SVSRawTileLoader.h"
#include "formats/SVSTileLoader.h"
#include "formats/qn_slide_scale.h"
#include "support/TestFiles.h"

#include <dirent.h>
#include <regex>
#include <sstream>

namespace exporttest
{
namespace
{
    // Short name for shellQuote, applied to each path put into a command line.
    std::string q (const std::string& s) { return testfiles::shellQuote (s); }
}

bool makePyramid (const std::string& path, int width, int height, int tile, const std::string& compression,
                  int bands, bool sixteenBits)
{
    // Intermediate files share this prefix so that the closing glob removes them all; for "a.tif"
    // they are "a.tif.parts0.v", "a.tif.partsall.v", "a.tif.partscast.v" and so on.
    const std::string base = path + ".parts";
    const std::string w = std::to_string (width), h = std::to_string (height);
    std::string cmd;
    std::string joined;
    // Each band is noise with its own seed (b + 3), so bands differ from each other but repeat
    // between runs.
    for (int b = 0; b < bands; ++b)
    {
        const std::string part = base + std::to_string (b) + ".v";
        cmd += "vips gaussnoise " + q (part) + " " + w + " " + h + " --mean 128 --sigma 70 --seed " + std::to_string (b + 3) + " && ";
        joined += (joined.empty() ? "" : " ") + part;
    }
    const std::string all = base + "all.v", cast = base + "cast.v";
    // One band needs no join; it is copied so that the later steps always read all.v.
    if (bands > 1)
        cmd += "vips bandjoin " + q (joined) + " " + q (all) + " && ";
    else
        cmd += "cp " + q (base + "0.v") + " " + q (all) + " && ";
    // For 16 bits, a value v becomes v * 257 + 3 (128 gives 32899), clamped to ushort; the cast
    // writes a second file that then replaces its input.
    if (sixteenBits)
        cmd += "vips linear " + q (all) + " " + q (cast) + " 257 3 && vips cast " + q (cast) + " " + q (cast + "2.v") + " ushort && mv "
             + q (cast + "2.v") + " " + q (cast) + " && ";
    else
        cmd += "vips cast " + q (all) + " " + q (cast) + " uchar && ";
    cmd += "vips tiffsave " + q (cast) + " " + q (path) + " --tile --pyramid --tile-width " + std::to_string (tile)
         + " --tile-height " + std::to_string (tile) + " --compression " + compression
         + (compression == "jpeg" ? " --Q 90" : "") + " --xres 4 --yres 4";
    cmd += " && rm -f " + q (base) + "*.v";
    // True only when every chained step exited with status 0.
    return testfiles::run (cmd) == 0;
}

//==============================================================================
CountingLoader::CountingLoader (qn_tileloader_base* source)
    : inner (source)
{
}

bool CountingLoader::readTile (int x, int y, int level, int image, imageContainer* destination, int requestedType)
{
    // Recording the calling thread and the marked flag at read time lets tests tell where and
    // after which point each read happened.
    Read read { x, y, level, std::this_thread::get_id(), marked.load() };
    bool fail = false;
    std::function<void (const Read&)> callback;
    {
        std::lock_guard<std::mutex> guard (mutex);
        log.push_back (read);
        for (const auto& b : broken)
            fail = fail || b == std::make_tuple (x, y, level);
        // The callback is copied under the lock and called outside it, so it may call readCount or
        // reads without deadlocking on the non-recursive mutex.
        callback = onRead;
    }
    if (callback)
        callback (read);
    // A broken tile is logged and reported to the callback before failing, and the inner loader is
    // never asked for it.
    if (fail)
        return false;
    return inner->readTile (x, y, level, image, destination, requestedType);
}

// Counts every logged read of that tile, repeats and failed reads included.
int CountingLoader::readCount (int x, int y, int level) const
{
    std::lock_guard<std::mutex> guard (mutex);
    int n = 0;
    for (const auto& r : log)
        n += r.x == x && r.y == y && r.level == level ? 1 : 0;
    return n;
}

std::vector<CountingLoader::Read> CountingLoader::reads() const
{
    std::lock_guard<std::mutex> guard (mutex);
    return log;
}

int CountingLoader::totalReads() const
{
    std::lock_guard<std::mutex> guard (mutex);
    return static_cast<int> (log.size());
}

// Broken tiles and the callback stay in place; only the log and the mark are cleared.
void CountingLoader::resetCounts()
{
    std::lock_guard<std::mutex> guard (mutex);
    log.clear();
    marked = false;
}

void CountingLoader::breakTile (int x, int y, int level)
{
    std::lock_guard<std::mutex> guard (mutex);
    broken.emplace_back (x, y, level);
}

void CountingLoader::setOnRead (std::function<void (const Read&)> callback)
{
    std::lock_guard<std::mutex> guard (mutex);
    onRead = std::move (callback);
}

//==============================================================================
bool SlideChain::open (const std::string& path)
{
    qn_ptr<qn_stream> stream;
    if (openFileStream (stream, path.c_str()) != StreamResult_Ok)
        return false;
    qn_ptr<SVSTileLoader> slide;
    slide.attach (createSlideLoader (stream.get()));
    // A null loader or a failed inspection ends the open before any chain is built.
    if (slide == nullptr || ! inspectSlide (slide.get()))
        return false;
    return openLoader (slide.get());
}

bool SlideChain::openLoader (qn_tileloader_base* source)
{
    // The chain's root is sized from level 0 of the wrapped loader, so every tile the chain reads
    // passes through the log.
    loader = qn_ptr<CountingLoader> (new CountingLoader (source));
    root = qn_ptr<qn_tile_layer> (new qn_tile_layer());
    int w = 0, h = 0, tw = 0, th = 0;
    loader->getLevelSize (0, 0, w, h);
    loader->getTileSize (0, tw, th);
    root->setSize (w, h);
    root->setTileSize (tw, th);
    return buildLevelChain (root.get(), loader.get(), 0, Requester_MainView);
}

qn_tile_layer* SlideChain::layerOfSize (int width, int height) const
{
    // Walks from the finest layer to coarser ones and returns the first exact size match, or
    // nullptr.
    for (qn_ptr<qn_tile_layer> l = root; l != nullptr; l = l->coarserRef())
    {
        int w = 0, h = 0;
        l->getSize (w, h);
        if (w == width && h == height)
            return l.get();
    }
    return nullptr;
}

OutputViewSnapshot SlideChain::snapshot() const
{
    OutputViewSnapshot s;
    s.chainRoot = root;
    // Without a loader, resolution and magnification keep the snapshot's defaults.
    if (loader != nullptr)
    {
        loader->getResolution (0, s.resolutionX, s.resolutionY);
        s.magnification = slideScaleOf (*loader).magnification;
    }
    return s;
}

void SlideChain::dispose()
{
    // The chain is shut down before its references are dropped.
    if (root != nullptr)
        root->shutdown();
    root = nullptr;
    loader = nullptr;
}

//==============================================================================
std::vector<uint8_t> vipsRegion (const std::string& file, int page, int x, int y, int width, int height, int rotation)
{
    const std::string dir = testfiles::makeTempDir ("vipsregion");
    const std::string area = dir + "/area.v", turned = dir + "/turned.v", raw = dir + "/region.raw";
    std::string cmd = "vips extract_area " + q (file + "[page=" + std::to_string (page) + "]") + " " + q (area) + " "
                    + std::to_string (x) + " " + std::to_string (y) + " " + std::to_string (width) + " " + std::to_string (height);
    std::string last = area;
    // Only the low two bits count: rotation 5 picks "d90", while 0 or 4 skips the rotate step.
    if ((rotation & 3) != 0)
    {
        static const char* angles[] = { "d0", "d90", "d180", "d270" };
        cmd += " && vips rot " + q (area) + " " + q (turned) + " " + angles[rotation & 3];
        last = turned;
    }
    cmd += " && vips rawsave " + q (last) + " " + q (raw);
    // Any failing step yields an empty vector rather than partial bytes.
    if (testfiles::run (cmd) != 0)
        return {};
    return testfiles::readFile (raw);
}

std::vector<uint8_t> vipsRaw (const std::string& file)
{
    const std::string dir = testfiles::makeTempDir ("vipsraw");
    const std::string raw = dir + "/image.raw";
    if (testfiles::run ("vips rawsave " + q (file) + " " + q (raw)) != 0)
        return {};
    return testfiles::readFile (raw);
}

std::string vipsField (const std::string& file, const std::string& field)
{
    std::string out;
    // The exit status is ignored; a missing field gives an empty or partial string.
    testfiles::run ("vipsheader -f " + field + " " + q (file) + " 2>/dev/null", &out);
    while (! out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

std::vector<std::string> folderEntries (const std::string& dir)
{
    std::vector<std::string> names;
    // An unopenable folder gives an empty list; names come in readdir order, with "." and ".."
    // left out.
    if (DIR* d = opendir (dir.c_str()))
    {
        while (dirent* e = readdir (d))
        {
            const std::string name = e->d_name;
            if (name != "." && name != "..")
                names.push_back (name);
        }
        closedir (d);
    }
    return names;
}

std::map<int, TiffEntry> tiffTags (const std::string& file)
{
    std::map<int, TiffEntry> tags;
    std::string out;
    if (testfiles::run ("tiffdump " + q (file), &out) != 0)
        return tags;
    std::istringstream lines (out);
    std::string line;
    // The first "Directory" line is skipped and the second ends parsing, so only the first image's
    // tags are returned.
    bool firstDirectory = false;
    while (std::getline (lines, line))
    {
        if (line.rfind ("Directory", 0) == 0)
        {
            if (firstDirectory)
                break;
            firstDirectory = true;
            continue;
        }
        // "ImageWidth (256) LONG (4) 1<1000>"; names may hold blanks and
        // parentheses ("ImageDepth (Silicon Graphics) (32997) ...").
        static const std::regex entryLine (R"(\((\d+)\) ([A-Z0-9]+) \((\d+)\) (\d+)<(.*)>?$)");
        std::smatch m;
        if (! std::regex_search (line, m, entryLine))
            continue;
        const std::string number = m[1].str();
        TiffEntry entry;
        entry.type = m[2].str();
        entry.count = std::atol (m[4].str().c_str());
        entry.values = m[5].str();
        // In "ImageWidth (256) LONG (4) 1<1000>" the greedy group takes "1000>", and the trailing
        // '>' is removed here, leaving "1000".
        if (! entry.values.empty() && entry.values.back() == '>')
            entry.values.pop_back();
        // A repeated tag number overwrites the earlier entry.
        tags[std::stoi (number)] = entry;
    }
    return tags;
}
}

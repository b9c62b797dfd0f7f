#pragma once
// The JPEG pyramid the slide benchmarks read: 40000 x 40000 pixels of
// tissue-like content in 256-pixel tiles, made by vips in a temporary folder
// that is deleted with the object, or a pyramid given by path, kept as it is.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace bench
{
    constexpr int pyramidSide = 40000;
    constexpr int pyramidTile = 256;

    inline bool runCommand (const std::string& command)
    {
        std::printf ("  $ %s\n", command.c_str());
        std::fflush (stdout);
        return std::system (command.c_str()) == 0;
    }

    // count hard links to the pyramid beside it, <prefix>-0.tif and on, so
    // that the viewer opens each as a document of its own; false when one
    // cannot be made.
    inline bool linkCopies (const std::string& path, const std::string& prefix, int count, std::vector<std::string>& names)
    {
        const std::string dir = path.substr (0, path.find_last_of ('/'));
        for (int i = 0; i < count; ++i)
        {
            const std::string name = dir + "/" + prefix + "-" + std::to_string (i) + ".tif";
            std::remove (name.c_str());
            if (::link (path.c_str(), name.c_str()) != 0)
            {
                std::printf ("  no hard link %s\n", name.c_str());
                return false;
            }
            names.push_back (name);
        }
        return true;
    }

    class SlidePyramid
    {
    public:
        // An empty given path makes a new pyramid.
        explicit SlidePyramid (const std::string& given, const char* purpose)
        {
            if (! given.empty())
            {
                path = given;
                ok = std::filesystem::exists (path);
                return;
            }
            dir = (std::filesystem::temp_directory_path() / (std::string (purpose) + "_" + std::to_string (::getpid()))).string();
            path = dir + "/pyramid.tif";
            std::filesystem::create_directories (dir);
            std::printf ("Generating a %d x %d JPEG pyramid in %s\n", pyramidSide, pyramidSide, dir.c_str());
            ok = make();
            for (const char* name : { "n.v", "b.v", "c.v" })
                std::filesystem::remove (dir + "/" + name);
        }

        ~SlidePyramid()
        {
            if (! dir.empty())
                std::filesystem::remove_all (dir);
        }

        SlidePyramid (const SlidePyramid&) = delete;
        SlidePyramid& operator= (const SlidePyramid&) = delete;

        bool isReady() const { return ok; }
        const std::string& getPath() const { return path; }

    private:
        // Smoothed noise in three bands, replicated to the full size, so
        // that JPEG tiles cost what real tissue costs to decode.
        bool make() const
        {
            const std::string q = "'";
            return runCommand ("vips gaussnoise " + q + dir + "/n.v" + q + " 2000 2000 --mean 150 --sigma 40")
                && runCommand ("vips gaussblur " + q + dir + "/n.v" + q + " " + q + dir + "/b.v" + q + " 1.2")
                && runCommand ("vips linear " + q + dir + "/b.v" + q + " " + q + dir + "/c.v" + q + " '1 0.7 0.9' '40 -10 30' --uchar")
                && runCommand ("vips replicate " + q + dir + "/c.v" + q + " " + q + path
                               + "[tile,pyramid,compression=jpeg,tile-width=256,tile-height=256,Q=80]" + q + " 20 20");
        }

        std::string dir;
        std::string path;
        bool ok = false;
    };
}

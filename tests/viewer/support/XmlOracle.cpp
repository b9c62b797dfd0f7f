#include "XmlOracle.h"

#include "support/TestFiles.h"

namespace xmloracle
{
namespace
{
    const char* const dumpScript = R"(
import json, sys
import xml.etree.ElementTree as ET

def dump(e, depth, out):
    line = '  ' * depth + e.tag
    for name, value in e.attrib.items():
        line += ' %s=%s' % (name, json.dumps(value, ensure_ascii=False))
    text = (e.text or '').strip()
    if text:
        line += ' text=' + json.dumps(text, ensure_ascii=False)
    out.append(line)
    for child in e:
        dump(child, depth + 1, out)

lines = []
dump(ET.parse(sys.argv[1]).getroot(), 0, lines)
sys.stdout.write('\n'.join(lines) + '\n')
)";

    std::string scriptPath()
    {
        static const std::string path = [] {
            const auto p = testfiles::makeTempDir ("xml-oracle") + "/dump_tree.py";
            testfiles::writeFile (p, std::string (dumpScript));
            return p;
        }();
        return path;
    }
}

bool available()
{
    return testfiles::haveTool ("python3") && testfiles::haveTool ("xmllint");
}

bool wellFormed (const std::string& path, std::string* complaint)
{
    std::string output;
    const int status = testfiles::run ("xmllint --noout " + testfiles::shellQuote (path) + " 2>&1", &output);
    if (complaint != nullptr)
        *complaint = output;
    return status == 0;
}

std::string dumpTree (const std::string& path)
{
    std::string output;
    const int status = testfiles::run ("PYTHONIOENCODING=utf-8 python3 " + testfiles::shellQuote (scriptPath()) + " "
                                           + testfiles::shellQuote (path) + " 2>/dev/null",
                                       &output);
    return status == 0 ? output : std::string();
}
}

/*
 * Runs external tools as independent checks on XML files: xmllint for well-formedness, and two
 * embedded Python scripts that print an element tree or a whole DOM in a fixed one-line-per-node
 * form. Each script is written once, into a temporary directory, on first use and held in a
 * function-local static. It is run through testfiles::run with its path and the file's path
 * shell-quoted. A nonzero exit yields an empty string, so callers see a file that does not parse
 * as empty output.
 */
#include "XmlOracle.h"

#include "support/TestFiles.h"

#include <unistd.h>

namespace xmloracle
{
namespace
{
    // Prints each element's tag, its attributes in the order ElementTree yields them as JSON
    // strings, and its stripped non-blank text; text following a child element is not printed.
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

    // Walks the document's own child nodes, so comments and processing instructions outside the
    // root appear too. Whitespace-only text is dropped, and an element's text shows as child lines
    // rather than on the element's line.
    const char* const documentScript = R"(
import json, sys
from xml.dom import minidom, Node

def dump(n, depth, out):
    pad = '  ' * depth
    if n.nodeType == Node.ELEMENT_NODE:
        line = pad + n.tagName
        for i in range(n.attributes.length):
            a = n.attributes.item(i)
            line += ' %s=%s' % (a.name, json.dumps(a.value, ensure_ascii=False))
        out.append(line)
        for child in n.childNodes:
            dump(child, depth + 1, out)
    elif n.nodeType == Node.COMMENT_NODE:
        out.append(pad + '<!--' + json.dumps(n.data, ensure_ascii=False) + '-->')
    elif n.nodeType == Node.PROCESSING_INSTRUCTION_NODE:
        out.append(pad + '<?' + n.target + ' ' + json.dumps(n.data, ensure_ascii=False) + '?>')
    elif n.nodeType in (Node.TEXT_NODE, Node.CDATA_SECTION_NODE) and n.data.strip():
        out.append(pad + 'text=' + json.dumps(n.data.strip(), ensure_ascii=False))

lines = []
for child in minidom.parse(sys.argv[1]).childNodes:
    dump(child, 0, lines)
sys.stdout.write('\n'.join(lines) + '\n')
)";

    std::string writeScript (const char* name, const char* script)
    {
        const auto p = testfiles::makeTempDir ("xml-oracle") + "/" + name;
        testfiles::writeFile (p, std::string (script));
        return p;
    }

    std::string scriptPath()
    {
        // The script file is written on the first call only; later calls reuse its path.
        static const std::string path = writeScript ("dump_tree.py", dumpScript);
        return path;
    }

    // The system's Python when there is one: a version manager's shim
    // earlier in PATH costs seconds a run on a loaded machine.
    std::string python()
    {
        return ::access ("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    }

    std::string runScript (const std::string& script, const std::string& path)
    {
        std::string output;
        // PYTHONIOENCODING makes stdout UTF-8, so the JSON dumps with ensure_ascii=False can print
        // non-ASCII whatever the locale; stderr is discarded so only the dump is captured.
        const int status = testfiles::run ("PYTHONIOENCODING=utf-8 " + python() + " " + testfiles::shellQuote (script) + " "
                                               + testfiles::shellQuote (path) + " 2>/dev/null",
                                           &output);
        // Any failure, a parse error included, gives an empty string rather than partial output.
        return status == 0 ? output : std::string();
    }
}

bool available()
{
    return testfiles::haveTool ("python3") && testfiles::haveTool ("xmllint");
}

bool forCheck()
{
    return testfiles::toolForCheck ("python3") && testfiles::toolForCheck ("xmllint");
}

bool wellFormed (const std::string& path, std::string* complaint)
{
    std::string output;
    // stderr is merged into the captured output so the complaint carries xmllint's messages.
    const int status = testfiles::run ("xmllint --noout " + testfiles::shellQuote (path) + " 2>&1", &output);
    if (complaint != nullptr)
        *complaint = output;
    return status == 0;
}

std::string dumpTree (const std::string& path)
{
    return runScript (scriptPath(), path);
}

std::string dumpDocument (const std::string& path)
{
    static const std::string script = writeScript ("dump_document.py", documentScript);
    return runScript (script, path);
}
}

// qorin-weight-writer IN.json OUT.bin: writes the weight file that a readable description gives
// (format in json_description.h). Exit 0 on success; otherwise a message on stderr and exit 1
// (2 for wrong usage).
#include <fstream>
#include <iostream>
#include <sstream>

#include "weight-writer/json_description.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: qorin-weight-writer IN.json OUT.bin\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::in | std::ios::binary);
    if (!in) {
        std::cerr << "qorin-weight-writer: cannot read " << argv[1] << "\n";
        return 1;
    }
    std::ostringstream text;
    text << in.rdbuf();
    weight_writer::WeightWriter out;
    std::string error;
    if (!weight_writer::writeFromJson(text.str(), out, error)) {
        std::cerr << "qorin-weight-writer: " << argv[1] << ": " << error << "\n";
        return 1;
    }
    try {
        out.save(argv[2]);
    } catch (const std::exception& e) {
        std::cerr << "qorin-weight-writer: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

/*
 * printer.cc - printer rendering cost: a 60-line NL-10 page and a full
 * MPS-803 page, each written as a BMP page; host milliseconds per page.
 * Synthetic character ROMs with every glyph dot set stand in for the
 * printers' own.
 */
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "benchmachine.h"
#include "gfxoutputdrv/gfxoutput.h"
#include "printerdrv/printer.h"
#include "serial/serial.h"

namespace fs = std::filesystem;

namespace {

void write_rom(const fs::path &p, size_t size, BYTE fill)
{
    std::vector<char> data(size, (char)fill);
    std::ofstream(p, std::ios::binary).write(data.data(), (std::streamsize)data.size());
}

// Each byte goes to device 4 through the putf of its serial entry, with secondary 0, so the job
// must already be open when this is called.
void send(const std::vector<BYTE> &bytes)
{
    serial_t *u = serial_device_get(4);
    for (BYTE b : bytes) {
        u->putf(nullptr, b, 0);
    }
}

// Times a print job on device 4. The driver is chosen and the device opened before the clock
// starts, while the last closef falls inside the timed span, so work a driver puts off until the
// close is still counted. The result is the mean over pages.
double page_ms(const char *driver, int pages, const std::vector<BYTE> &page)
{
    resources_set_string("Printer4Driver", driver);
    serial_device_get(4)->openf(nullptr, nullptr, 0, 0, nullptr);
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < pages; i++) {
        send(page);
        if (std::string(driver) == "mps803") {
            /* Closing the job pads the page to its 594 rows. */
            serial_device_get(4)->closef(nullptr, 0);
            // The next page needs a job of its own. The one opened after the last page stays empty
            // and is ended by the closef below the loop. The nl10 job stays open across all pages
            // and relies on the form feed at the end of each.
            serial_device_get(4)->openf(nullptr, nullptr, 0, 0, nullptr);
        }
    }
    serial_device_get(4)->closef(nullptr, 0);
    auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::milli>(t1 - t0).count() / pages;
}

} // namespace

int main(int argc, char **argv)
{
    int pages = argc > 1 ? std::atoi(argv[1]) : 3;
    fs::path dir = fs::temp_directory_path() / ("printerbench" + std::to_string(::getpid()));
    fs::create_directories(dir);
    write_rom(dir / "mps803", 3584, 0xfc);
    std::vector<char> nl10(32768, (char)0xaa);
    for (int g = 0; g < 256; g++) {
        // Glyphs lie 12 bytes apart, so the first byte of each of the 256 is replaced, the last at
        // 12 * 255 = 3060. The other bytes keep the 0xaa fill.
        nl10[(size_t)(12 * g)] = (char)0x8b;
    }
    std::ofstream(dir / "nl10-cbm", std::ios::binary).write(nl10.data(), (std::streamsize)nl10.size());
    bool ok = bench_machine_init([&dir] {
        // The temporary directory stands first in the list, ahead of the data and ROM directories,
        // as it holds the two synthetic ROMs written above.
        std::string dirs = dir.string() + ":" + VIZO_DATA_DIR + ":" + VIZO_ROMS_DIR;
        resources_set_string("Directory", dirs.c_str());
        resources_set_int("Printer4", 1);
        resources_set_string("Printer4Output", "graphics");
    });
    // Page files are written to the current directory, and the count at the end looks for them in
    // dir, so the process moves there before printing.
    if (!ok || ::chdir(dir.c_str()) != 0) {
        return 1;
    }
    // The output drivers are registered here only if the lookup shows that machine start-up has
    // not already done so.
    if (gfxoutput_get_driver("BMP") == nullptr) {
        gfxoutput_early_init();
        gfxoutput_init();
    }
    /* NL-10: 60 lines of 80 pica characters fill one page; MPS-803: 59
       lines of 80 characters fill one 594-row page. */
    std::vector<BYTE> nl10_page, mps_page;
    for (int l = 0; l < 60; l++) {
        for (int c = 0; c < 78; c++) {
            nl10_page.push_back((BYTE)('A' + c % 26));
        }
        nl10_page.push_back(13);
    }
    nl10_page.push_back(12);
    for (int l = 0; l < 59; l++) {
        for (int c = 0; c < 79; c++) {
            mps_page.push_back((BYTE)('A' + c % 26));
        }
        mps_page.push_back(13);
    }
    double nl = page_ms("nl10", pages, nl10_page);
    double mps = page_ms("mps803", pages, mps_page);
    std::printf("NL-10 page (60 lines, 2432x3172): %.1f ms per page\n", nl);
    std::printf("MPS-803 page (59 lines, 480x594): %.2f ms per page\n", mps);
    int n = 0;
    for (const auto &e : fs::directory_iterator(dir)) {
        n += e.path().extension() == ".bmp" ? 1 : 0;
    }
    std::printf("%d page files written\n", n);
    // Setting the variable to anything, even an empty string, keeps the ROMs and pages for a look
    // at the output.
    if (std::getenv("PRINTERBENCH_KEEP") == nullptr) {
        fs::remove_all(dir);
    }
    return 0;
}

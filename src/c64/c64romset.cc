/*
 * c64romset.cc - the C64's ROM-name settings as ROM-set members.
 */
#include "romset.h"

// Binds the shared ROM-set functions to this machine: saving, listing and archive creation all
// pass the table of setting names below, while loading passes just the file name. The closing
// nullptr must stay last, since no count goes with the table.
const char *machine_romset_resources_list[] = {
    "ChargenName", "KernalName", "BasicName", "DosName1541", "DosName1541ii", "DosName1570", "DosName1571",
    "DosName1581", "DosName2031", "DosName2040", "DosName3040", "DosName4040", "DosName1001", nullptr
};

void machine_romset_init(void)
{
}

int machine_romset_file_load(const char *filename)
{
    return romset_file_load(filename);
}

int machine_romset_file_save(const char *filename)
{
    return romset_file_save(filename, machine_romset_resources_list);
}

char *machine_romset_file_list(void)
{
    return romset_file_list(machine_romset_resources_list);
}

int machine_romset_archive_item_create(const char *romset_name)
{
    return romset_archive_item_create(romset_name, machine_romset_resources_list);
}

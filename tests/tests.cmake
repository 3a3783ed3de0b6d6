# Packed disk images through the whole program, headless in warp.
find_program(CC1541_TOOL cc1541)
find_program(GZIP_TOOL gzip)
if(CC1541_TOOL AND GZIP_TOOL)
  vizo_need(need ROMS ${VIZO_MACHINE_ROMS})
  # A program loaded and run from a gzipped disk: the disk is only read, so
  # the packed file keeps every byte.
  add_test(NAME PackedDisk.ReadOnlyUseLeavesTheArchiveAlone
    COMMAND ${need} bash -c "d=$(mktemp -d); trap 'rm -rf $d' EXIT; cd $d; \
      '${CC1541_TOOL}' -n test -i vz -f marker -w '${VIZO_PRG_DIR}/autostart/marker.prg' game.d64 >/dev/null 2>&1 || exit 1; \
      '${GZIP_TOOL}' -c game.d64 > game.d64.gz && cp game.d64.gz packed.orig; \
      VIZO_HW=headless VIZO_HW_FRAMES=150 timeout 120 '$<TARGET_FILE:vizo_program>' -warp \
        -directory '${VIZO_ROMS_DIR}' -autostart game.d64.gz >log 2>&1 || { cat log; exit 1; }; \
      grep -q 'AUTOSTART: Starting program.' log || { cat log; exit 1; }; \
      cmp packed.orig game.d64.gz || { cat log; exit 1; }")
  set_tests_properties(PackedDisk.ReadOnlyUseLeavesTheArchiveAlone PROPERTIES TIMEOUT 150)

  # A program that writes a file on a gzipped disk whose file system is full:
  # the archive stays as it was, the written disk is kept in ./.vizo and the
  # user is told. Needs a tmpfs mount (root); skipped otherwise.
  add_test(NAME PackedDisk.ChangesThatCannotBePackedBackAreKept
    COMMAND ${need} bash -c "d=$(mktemp -d); cd $d; mkdir mnt; \
      mount -t tmpfs -o size=64k tmpfs mnt 2>/dev/null || { echo 'SKIP: no tmpfs can be mounted here'; rm -rf $d; exit 77; }; \
      trap 'umount $d/mnt; rm -rf $d' EXIT; \
      '${CC1541_TOOL}' -n test -i vz -f seqfile -w '${VIZO_PRG_DIR}/autostart/seqfile.prg' game.d64 >/dev/null 2>&1 || exit 1; \
      '${GZIP_TOOL}' -c game.d64 > mnt/game.d64.gz && cp mnt/game.d64.gz packed.orig; \
      dd if=/dev/zero of=mnt/filler bs=4k >/dev/null 2>&1; \
      VIZO_HW=headless VIZO_HW_FRAMES=400 timeout 120 '$<TARGET_FILE:vizo_program>' -warp \
        -directory '${VIZO_ROMS_DIR}' -autostart mnt/game.d64.gz >log 2>&1 || { cat log; exit 1; }; \
      cmp packed.orig mnt/game.d64.gz || { cat log; exit 1; }; \
      grep -q 'ui_error: Could not save the changes to .*/mnt/game.d64.gz; they are kept in .*/.vizo/game-unsaved.d64.' log \
        || { cat log; exit 1; }; \
      grep -aq 'HELLO FROM A SEQ FILE' .vizo/game-unsaved.d64 || { cat log; exit 1; }")
  set_tests_properties(PackedDisk.ChangesThatCannotBePackedBackAreKept PROPERTIES TIMEOUT 150 SKIP_RETURN_CODE 77)

  # A program that writes a file on a gzipped disk, started from a folder that
  # takes no file (mode 555 for a user, a read-only tmpfs for root; skipped
  # where root cannot mount one): the copy goes to $TMPDIR, the written disk
  # goes back into the packed file beside it and no copy is left.
  add_test(NAME PackedDisk.WrittenBackFromAFolderThatTakesNoCopy
    COMMAND ${need} bash -c "d=$(mktemp -d); cd $d; mkdir ro tmp; \
      if [ $(id -u) = 0 ]; then \
        mount -t tmpfs -o size=64k,ro tmpfs ro 2>/dev/null || { echo 'SKIP: no tmpfs can be mounted here'; rm -rf $d; exit 77; }; \
        trap 'umount $d/ro; rm -rf $d' EXIT; \
      else chmod 555 ro; trap 'chmod 755 $d/ro; rm -rf $d' EXIT; fi; \
      '${CC1541_TOOL}' -n test -i vz -f seqfile -w '${VIZO_PRG_DIR}/autostart/seqfile.prg' game.d64 >/dev/null 2>&1 || exit 1; \
      '${GZIP_TOOL}' -c game.d64 > game.d64.gz && rm game.d64; \
      cd ro; TMPDIR=$d/tmp VIZO_HW=headless VIZO_HW_FRAMES=400 timeout 120 '$<TARGET_FILE:vizo_program>' -warp \
        -directory '${VIZO_ROMS_DIR}' -autostart $d/game.d64.gz >$d/log 2>&1 || { cat $d/log; exit 1; }; \
      cd $d; ! grep -q 'ui_error' log || { cat log; exit 1; }; \
      '${GZIP_TOOL}' -dc game.d64.gz | grep -aq 'HELLO FROM A SEQ FILE' || { cat log; exit 1; }; \
      [ -z \"$(ls -A tmp)$(ls -A ro)\" ] && [ ! -e game.d64.gz~ ] || { ls -A tmp ro; exit 1; }")
  set_tests_properties(PackedDisk.WrittenBackFromAFolderThatTakesNoCopy PROPERTIES TIMEOUT 150 SKIP_RETURN_CODE 77)
endif()

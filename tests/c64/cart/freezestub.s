; Bank 0 of a freezer: the freeze runs its NMI handler from ROMH at $E000
; with the cartridge RAM at $8000.  The handler counts itself at $0340,
; writes and reads back the RAM ($0341), copies the RAM's $DF00 byte
; ($0342), steps the border colour, then leaves through a RAM trampoline that writes $40 to $DE00
; (8 KB mode, bank 0, release the NMI) and returns.
        .segment "CODE"
nmi:    pha
        txa
        pha
        inc     $0340
        lda     #$5a
        sta     $8000
        lda     $8000
        sta     $0341
        lda     $df00
        sta     $0342
        inc     $d020
        ldx     #tramp_end - tramp - 1
copy:   lda     tramp,x
        sta     $0350,x
        dex
        bpl     copy
        lda     #$40
        jmp     $0350
tramp:  sta     $de00
        pla
        tax
        pla
        rti
tramp_end:
irq:    rti

        .segment "VECTORS"
        .word   nmi, irq, irq

; Type 19 bank display.  Bank 0 starts through CBM80, sets up the screen
; and copies a loop to $C000 that shows, forever, the 40 bytes at $8100 of
; whichever bank is selected on the first screen row, and counts frames
; in $02 of the screen's second row ($0428).  The fixture script puts the
; bank's text at $8100 of every bank: "BANK 0", "BANK 1", ...
LOOP    = $c000

        .segment "CODE"
        .word   cold, cold
        .byte   $c3, $c2, $cd, $38, $30         ; CBM80
cold:   sei
        ldx     #$ff
        txs
        cld
        jsr     $ff84                           ; IOINIT
        jsr     $ff87                           ; RAMTAS
        jsr     $ff8a                           ; RESTOR
        jsr     $ff81                           ; CINT
        ldx     #loop_end - loop_start
copy:   lda     loop_start - 1,x
        sta     LOOP - 1,x
        dex
        bne     copy
        jmp     LOOP

loop_start:
        .org    LOOP
show:   ldx     #39
row:    lda     $8100,x
        sta     $0400,x
        dex
        bpl     row
        inc     $0428
        jmp     show
        .reloc
loop_end:

; stolen.s - cycles the VIC-II takes from the CPU in a window of raster lines.
;
; For each case of the table: set $D011 and $D015, wait for the next frame,
; then time a window of reads only (DEX/BNE) from raster line 96 with CIA 1
; timer A. The window covers sprite DMA on lines 100-120 and the bad lines
; 99, 107, 115 and 123 (YSCROLL 3). Results (timer A counts left, low/high)
; go to $C000 + 2 * case; $C0FF = $AA when done.

        .setcpu "6502"

results = $c000
done    = $c0ff
ncases  = 7

start:  sei
        lda #$7f
        sta $dc0d               ; no CIA 1 interrupts
        lda $dc0d
        lda #0
        sta $d01a               ; no VIC-II interrupts
        ldx #14
        lda #100
setspr: sta $d001,x             ; every sprite at Y = 100 ($D001-$D00F)
        dex
        dex
        bpl setspr
        lda #0
        sta $d000
        sta $d002
        sta $d004
        sta $d006
        sta $d008
        sta $d00a
        sta $d00c
        sta $d00e

        ldy #0                  ; case
case:   lda d011tab,y
        sta $d011
        lda d015tab,y
        sta $d015
        jsr nextframe
        jsr nextframe
        jsr measure
        tya
        asl
        tax
        lda $dc04
        sta results,x
        lda $dc05
        sta results+1,x
        iny
        cpy #ncases
        bne case

        lda #$1b
        sta $d011
        lda #0
        sta $d015
        lda #$aa
        sta done
        cli
        rts

; Waits for line 32 of the next frame (and lets line 48 decide the bad lines).
nextframe:
w1:     lda $d012
        cmp #32
        bne w1
        bit $d011
        bmi w1
w2:     lda $d012
        cmp #33
        bne w2
        rts

; Times the window: timer A from $FFFF, reads only in between.
measure:
        lda #0
        sta $dc0e               ; timer A stopped
        lda #$ff
        sta $dc04
        sta $dc05
w3:     lda $d012
        cmp #96
        bne w3
        lda #$11
        sta $dc0e               ; load and start
        ldx #0
l1:     dex                     ; 256 * 5 - 1 cycles
        bne l1
        ldx #144
l2:     dex                     ; 144 * 5 - 1 cycles
        bne l2
        lda #0
        sta $dc0e               ; stop
        rts

        ;       baseline, bad lines, sprites 0, {0,1}, {0,2}, {0,3}, all
d011tab: .byte $0b, $1b, $0b, $0b, $0b, $0b, $0b
d015tab: .byte $00, $00, $01, $03, $05, $09, $ff

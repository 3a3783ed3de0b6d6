; badline_sync.s - bad lines seen from the CPU at exact cycles.
;
; A stable raster is found on lines 20-23 by three reads of $D012 that each
; halve the uncertainty of the polling loop (7 -> 4 -> 2 -> 1 cycles). From
; there CIA 1 timer A times a clock slide of 3 + d cycles (d = 0-15), a fixed
; delay, a four-byte probe and a few NOPs. The probe is
;   0: INC $C1FF, NOP    reaching bad line 51 (the INC's last cycles write)
;   1: LDA $C1FF, NOP    the same cycles, reads only
;   2: STX $D011, NOP    X = $1C on line 52: a bad line from the write on
; each run with the display on and, as the baseline, with it off (probes 0
; and 1) or with X = $1B, which changes nothing (probe 2).
; Results: timer A left (low, high) at $C000 + 64 * probe + 32 * base + 2 * d.
; $C0FF = $AA when done.

        .setcpu "6502"

slideptr = $fb
dval     = $fa
probe    = $f9
base     = $f8
zpdummy  = $f7

        .macro NOPS n
        .repeat n
        nop
        .endrepeat
        .endmacro

        jmp main

; ---- timing-critical part first: it must not cross a page ----

; Polls line 20, then lines 21-23 at cycle-exact distances; returns with the
; timer started at cycle 10 of line 23 (the same cycle on every run).
sync:   lda #20
w:      cmp $d012               ; read at its 4th cycle, r = 0-6 into line 20
        bne w
        lda #21                 ; r >= 4 reads line 21 59 cycles later
        NOPS 24
        bit zpdummy
        cmp $d012
        beq s1
        nop                     ; still line 20: 4 cycles later
        bit zpdummy
s1:     lda #22                 ; now r = 4-7: r >= 6 reads line 22
        NOPS 26
        cmp $d012
        beq s2
        bit zpdummy             ; 2 cycles later
s2:     lda #23                 ; now r = 6-7: r = 7 reads line 23
        NOPS 25
        bit zpdummy
        cmp $d012
        beq s3
        nop                     ; 1 cycle later
s3:     lda #$11
        sta $dc0e               ; timer A from $FFFF
        jmp (slideptr)
slide:  .res 16, $c9            ; 3 + d cycles
        .byte $c5, $ea
        ldy #200                ; fixed delay
d1:     dey
        bne d1
dcount: ldy #0                  ; patched: the probe's own part of the delay
d2:     dey
        bne d2
        bit zpdummy
slot:   .byte $ea, $ea, $ea, $ea ; patched probe
        NOPS 4
        lda #0
        sta $dc0e               ; stop
        rts
critical_end:

        .assert >sync = >(critical_end - 1), error, "timing code crosses a page"

; ---- driver ----

main:   sei
        lda #$7f
        sta $dc0d
        lda $dc0d
        lda #0
        sta $d01a
        sta $d015

        lda #0
        sta probe
pl:     lda #0
        sta base
bl:     lda #0
        sta dval
dl:     jsr measure
        ; result index: 64 * probe + 32 * base + 2 * d
        lda probe
        asl
        asl
        asl
        asl
        asl
        asl
        sta $02
        lda base
        asl
        asl
        asl
        asl
        asl
        ora $02
        sta $02
        lda dval
        asl
        ora $02
        tax
        lda $dc04
        sta $c000,x
        lda $dc05
        sta $c001,x
        inc dval
        lda dval
        cmp #16
        bne dl
        inc base
        lda base
        cmp #2
        bne bl
        inc probe
        lda probe
        cmp #3
        bne pl

        lda #$1b
        sta $d011
        lda #$aa
        sta $c0ff
        cli
        rts

measure:
        ; slide entry for d
        lda #16
        sec
        sbc dval
        clc
        adc #<slide
        sta slideptr
        lda #>slide
        adc #0
        sta slideptr+1
        ; the probe
        ldx probe
        lda op0,x
        sta slot
        lda op1,x
        sta slot+1
        lda op2,x
        sta slot+2
        lda delay,x
        sta dcount+1
        ; display on or off for this frame; X for the $D011 probe
        lda #$1b
        ldy base
        beq m1
        cpx #2
        beq m2
        lda #$0b                ; baseline of probes 0 and 1: no bad lines
m1:     ldx #$1c
        bne m3
m2:     ldx #$1b                ; baseline of probe 2: nothing changes
m3:     sta $d011
        ; timer A stopped and loaded with $FFFF
        lda #0
        sta $dc0e
        lda #$ff
        sta $dc04
        sta $dc05
        ; wait for line 5 of the next frame (the display setting counts at line 48)
w5:     lda $d012
        cmp #5
        bne w5
        bit $d011
        bmi w5
        jmp sync

        ;     INC abs, LDA abs, STX abs
op0:    .byte $ee, $ad, $8e
op1:    .byte $ff, $ff, $11
op2:    .byte $c1, $c1, $d0
delay:  .byte 148, 148, 154

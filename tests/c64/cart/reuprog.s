; REU probe run from BASIC (SYS 2061) with a 512 KB unit: CIA 2 timer A
; around stash and swap of 1 and 257 bytes, an end-of-block interrupt
; through the kernal's IRQ vector, and a command armed until $FF00 is
; written.  Results go to $C000; "DONE" to the screen's top left.

res     = $c000

        .segment "EXEHDR"
        .word   basic_end
        .word   10
        .byte   $9e, "2061", 0
basic_end:
        .word   0

        .segment "CODE"
        sei
        lda     #$7f            ; no CIA 1 interrupts
        sta     $dc0d
        lda     $dc0d
        lda     $d011           ; screen off: no bad lines
        and     #$ef
        sta     $d011
wait:   lda     $d012
        cmp     #$f8
        bne     wait
        lda     #<irq
        sta     $0314
        lda     #>irq
        sta     $0315
        lda     #0
        sta     $df0a           ; both addresses count
        sta     $df09

        ldx     #1              ; stash 1, 257; swap 1, 257
        lda     #$90
        jsr     timeit
        sta     res+0
        stx     res+1
        ldx     #1
        ldy     #1
        lda     #$90
        jsr     timeit2
        sta     res+2
        stx     res+3
        ldx     #1
        lda     #$92
        jsr     timeit
        sta     res+4
        stx     res+5
        ldx     #1
        ldy     #1
        lda     #$92
        jsr     timeit2
        sta     res+6
        stx     res+7

        lda     $df00           ; no end of block left over
        lda     #$c0            ; end-of-block interrupt
        sta     $df09
        ldx     #4
        ldy     #0
        jsr     setup
        cli
        lda     #$90
        sta     $df01
        nop
        nop
        sei
        lda     $df00           ; cleared by the handler's read
        sta     res+10
        lda     #0
        sta     $df09

        ldx     #8              ; armed until $FF00 is written
        ldy     #0
        jsr     setup
        lda     #$80
        sta     $df01
        lda     $df00
        sta     res+11
        lda     $df01
        sta     res+12
        sta     $ff00
        lda     $df00
        sta     res+13
        lda     $df01
        sta     res+14

        ldx     #3
show:   lda     done,x
        sta     $0400,x
        dex
        bpl     show
        lda     $d011
        ora     #$10
        sta     $d011
idle:   jmp     idle

irq:    lda     $df00
        sta     res+8
        inc     res+9
        jmp     $ea81

; Length X (low), 0: transfer A, timed.  Returns the elapsed count in A/X.
timeit: ldy     #0
timeit2:
        pha
        jsr     setup
        lda     #$ff
        sta     $dd04
        sta     $dd05
        lda     #$11            ; load and start
        sta     $dd0e
        pla
        sta     $df01
        lda     #0
        sta     $dd0e
        lda     $dd04
        ldx     $dd05
        rts

; C64 $2000, REU $000000, length X/Y.
setup:  stx     $df07
        sty     $df08
        lda     #0
        sta     $df02
        sta     $df04
        sta     $df05
        sta     $df06
        lda     #$20
        sta     $df03
        rts

done:   .byte   4, 15, 14, 5

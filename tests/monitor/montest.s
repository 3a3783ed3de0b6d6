; Fixture for the monitor's checkpoint tests, loaded at $C000.
;   $C000 timing: SEI, screen off from the next frame on, then straight code
;   from "a_mark" to "b_mark" (21 cycles), a JSR and an endless counting loop.
;   $C100 an IRQ every 128 cycles from CIA 1 while a short loop runs.
        .segment "LOADADDR"
        .word $c000
        .segment "CODE"
        .org $c000
        sei
        lda #$0b                ; screen off: no bad lines from the next frame
        sta $d011
wait0:  lda $d011               ; wait for a new frame
        bpl wait0
wait1:  lda $d011
        bmi wait1
wait2:  lda $d012               ; past line $30 of the new frame
        cmp #$40
        bne wait2
        ldx #0
        ldy #0
        lda #0
        sta $0400
a_mark: nop                     ; 2
        lda #1                  ; 2
        sta $0400               ; 4
        ldx $0400               ; 4
        inc $0400               ; 6
        jmp b_mark              ; 3
b_mark: jsr sub
after:  inc $0401
        jmp after
sub:    inc $0402
        rts

        .res $100 - (* - $c000), $ea
irqtest:
        sei
        lda #<handler
        sta $0314
        lda #>handler
        sta $0315
        lda #$7f
        sta $dc0d
        lda $dc0d
        lda #$80
        sta $dc04
        lda #0
        sta $dc05
        lda #$81
        sta $dc0d
        lda #$11
        sta $dc0e
        cli
iloop:  inx
        iny
        jmp iloop
handler:
        lda $dc0d
        jmp $ea81
